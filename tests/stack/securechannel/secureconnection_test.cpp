/* The client secure connection over a fake transport and a scripted server:
 * opening, renewal, request matching, timeouts, aborts, hostile responses,
 * disconnecting and the exactly-once completion of every request. Timers are
 * driven by calling their callbacks with chosen ticks. */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "opcua_secureconnection.h"
#include "opcua_securechannel_shared.h"
#include "opcua_utilities.h"
#include "stack/securechannel/secure_server.h"

namespace secureconnection_test {

namespace {

using namespace SecureTest;

// Short names for the three message security modes. The None mode runs the plain tests, the other
// two come in through the parameters of the secured fixture, and the tests also compare them with
// the mode the server reads out of an OPN.
constexpr OpcUa_UInt32 kNone = OpcUa_SecureChannel_Mode_None;
constexpr OpcUa_UInt32 kSign = OpcUa_SecureChannel_Mode_Sign;
constexpr OpcUa_UInt32 kEncrypt = OpcUa_SecureChannel_Mode_SignAndEncrypt;

// A notification as onNotify recorded it. Its stream argument is not kept, so the contents of a
// response are checked through Call, while Event tells only which event came and with which
// status.
struct Event {
    OpcUa_ConnectionEvent event;
    OpcUa_StatusCode status;
};

/* One request's completions. */
struct Call {
    // Atomic because a completion can run on another thread than the one that checks it. One is
    // the expected final value: 0 means the completion was lost, 2 that it was delivered twice.
    std::atomic<int> count{0};
    std::atomic<OpcUa_StatusCode> status{0};
    // A plain buffer, not atomic: it is written before count is raised, so read it only after
    // count has become 1 or after the completing thread was joined.
    Bytes body;
    bool withStream = false;
};

// Completion callback for every request sent through send(); data is the Call given there. A
// completion without a response, such as a timeout, leaves withStream false and body empty, so a
// test can tell an empty answer from none at all.
OpcUa_StatusCode onResponse(OpcUa_Connection*, OpcUa_Void* data, OpcUa_StatusCode status, OpcUa_InputStream** stream)
{
    auto* call = static_cast<Call*>(data);
    call->status = status;
    call->withStream = stream != nullptr && *stream != nullptr;
    if (call->withStream) {
        call->body = readAll(*stream);
    }
    // Raised last, so that a thread which sees the new count also sees the status, the flag and
    // the body stored before it.
    ++call->count;
    return OpcUa_Good;
}

class SecureConnection : public ::testing::Test {
protected:
    // Builds a connection over the fake transport that is not connected yet. Several tests call
    // TearDown and SetUp themselves to start a case with a new connection; only what is created
    // here is renewed then. The transport with its sent chunks and counters, the events, the calls
    // and the settings carry over from the case before.
    void SetUp() override
    {
        ASSERT_TRUE(stack.ok());
        ASSERT_EQ(OpcUa_BinaryEncoder_Create(&encoder), OpcUa_Good);
        ASSERT_EQ(OpcUa_BinaryDecoder_Create(&decoder), OpcUa_Good);
        ASSERT_EQ(OpcUa_SecureConnection_Create(&transport.record, encoder, decoder, &OpcUa_ProxyStub_g_NamespaceUris,
                                                &OpcUa_ProxyStub_g_EncodeableTypes, &connection),
                  OpcUa_Good);
        // The tests look straight into the connection's own record to check state, timers and
        // pending requests. The pointer belongs to the current connection and must not be used
        // after that connection was deleted.
        sc = static_cast<OpcUa_SecureConnection*>(connection->Handle);
        OpcUa_String_Initialize(&policy);
        OpcUa_String_Initialize(&url);
        OpcUa_String_AttachCopy(&url, "opc.tcp://127.0.0.1:4840");
    }
    // The connection goes first, since it was created with the encoder and decoder and may still
    // complete pending requests while it is deleted. A test may already have deleted it and left
    // the pointer null, so the delete here has to accept that too.
    void TearDown() override
    {
        OpcUa_SecureConnection_Delete(&connection);
        OpcUa_Encoder_Delete(&encoder);
        OpcUa_Decoder_Delete(&decoder);
        OpcUa_String_Clear(&policy);
        OpcUa_String_Clear(&url);
    }

    // Runs on whatever thread raises the event, which may be a timer's thread or one a test
    // started, hence the lock. It only records and returns Good, so it never influences what the
    // connection does next.
    static OpcUa_StatusCode onNotify(OpcUa_Connection*, OpcUa_Void* data, OpcUa_ConnectionEvent event,
                                     OpcUa_InputStream**, OpcUa_StatusCode status)
    {
        auto* self = static_cast<SecureConnection*>(data);
        std::lock_guard<std::mutex> lock(self->eventMutex);
        self->events.push_back({event, status});
        return OpcUa_Good;
    }

    // Hands out the events recorded since the last call and empties the list in the same locked
    // step, so none is lost or seen twice. Tests call it between steps to tie each event to the
    // step that caused it.
    std::vector<Event> takeEvents()
    {
        std::lock_guard<std::mutex> lock(eventMutex);
        std::vector<Event> out;
        out.swap(events);
        return out;
    }

    /* Connect and the transport's Connected: the Issue OPN is out. */
    void connect(const char* policyUri = OpcUa_SecurityPolicy_None, OpcUa_UInt32 mode = kNone,
                 OpcUa_UInt32 lifetime = 3600000)
    {
        // The settings hold pointers to members of the fixture instead of locals, so what they
        // point to stays valid after this function has returned.
        OpcUa_String_AttachCopy(&policy, policyUri);
        settings.RequestedSecurityPolicyUri = &policy;
        settings.RequestedLifetime = lifetime;
        settings.MessageSecurityMode = mode;
        ASSERT_EQ(OpcUa_SecureConnection_Connect(connection, &url, &settings, 0, onNotify, this),
                  OpcUa_GoodCompletesAsynchronously);
        EXPECT_EQ(sc->State, OpcUa_SecureConnectionState_Connecting);
        // The connection reacts to the transport's Connected by sending the OPN within this call,
        // so lastOpn can read it as soon as connect returns.
        raise(OpcUa_ConnectionEvent_Connected, OpcUa_Good);
    }

    // Enters the connection's transport handler directly on the calling thread, as the transport
    // would, but without a stream. When it returns, the handler has finished and its effects on
    // state, events and calls can be checked at once.
    void raise(OpcUa_ConnectionEvent event, OpcUa_StatusCode status)
    {
        OpcUa_SecureConnection_OnTransportEvent(&transport.record, connection, event, nullptr, status);
    }

    void deliver(const Bytes& chunk, OpcUa_ConnectionEvent event = OpcUa_ConnectionEvent_Response)
    {
        // The stream takes a writable pointer while the chunk is const, so it works on a copy. The
        // copy lives until the stream is deleted at the end, and the caller's chunk stays as it
        // was.
        Bytes copy = chunk;
        OpcUa_InputStream* stream = nullptr;
        ASSERT_EQ(OpcUa_MemoryStream_CreateReadable(copy.data(), static_cast<OpcUa_UInt32>(copy.size()), &stream),
                  OpcUa_Good);
        OpcUa_SecureConnection_OnTransportEvent(&transport.record, connection, event, &stream, OpcUa_Good);
        OpcUa_Stream_Delete(&stream);
    }

    // Delivers one message as the transport would: every chunk but the last as ResponsePartial,
    // the last as Response. With three chunks that is partial, partial, response; a single chunk
    // is a Response right away, and an empty list delivers nothing.
    void deliverAll(const std::vector<Bytes>& chunks)
    {
        for (size_t i = 0; i < chunks.size(); ++i) {
            deliver(chunks[i], i + 1 < chunks.size() ? OpcUa_ConnectionEvent_ResponsePartial
                                                     : OpcUa_ConnectionEvent_Response);
        }
    }

    /* The OPN the client sent last, read by the server. */
    OpnRequest lastOpn(ScriptedServer& server)
    {
        // Takes the newest chunk sent, so call it before anything else goes out. The function
        // returns a value and therefore cannot use ASSERT; when nothing was sent or the chunk is
        // unreadable, the test is marked failed and the caller gets what the request holds by
        // then.
        OpnRequest request;
        const std::vector<Bytes> sent = transport.sent();
        EXPECT_FALSE(sent.empty());
        if (!sent.empty()) {
            EXPECT_EQ(server.readOpn(sent.back(), &request), OpcUa_Good);
        }
        return request;
    }

    /* Connect, answer the Issue OPN: connected. */
    void open(ScriptedServer& server, OpcUa_UInt32 lifetime = 3600000, OpnAnswer answer = OpnAnswer())
    {
        connect(OpcUa_SecurityPolicy_None, kNone, lifetime);
        deliver(server.opnResponse(lastOpn(server), answer));
        ASSERT_EQ(sc->State, OpcUa_SecureConnectionState_Connected);
        // Drops the Connected event of the opening, so that the next takeEvents holds only what
        // the test itself provoked.
        takeEvents();
    }

    /* A request with a body; its request id. */
    OpcUa_UInt32 send(Call* call, OpcUa_UInt32 timeout = 0, const Bytes& body = Bytes(40, 0x11))
    {
        // Goes through the three steps of a request: begin, write the body, end. A body larger
        // than a chunk sends chunks already during the write. With the default timeout of 0 the
        // watchdog leaves the request alone.
        OpcUa_OutputStream* out = nullptr;
        EXPECT_EQ(OpcUa_SecureConnection_BeginSendRequest(connection, &out), OpcUa_Good);
        if (out == nullptr) {
            return 0;
        }
        // Read here, while the stream is still ours: EndSendRequest below is handed the stream by
        // address. The id is what the scripted server needs to address its answer.
        const OpcUa_UInt32 id = static_cast<OpcUa_SecureStream*>(out->Handle)->RequestId;
        EXPECT_EQ(OpcUa_Stream_Write(out, const_cast<OpcUa_Byte*>(body.data()), static_cast<OpcUa_UInt32>(body.size())),
                  OpcUa_Good);
        EXPECT_EQ(OpcUa_SecureConnection_EndSendRequest(connection, &out, timeout, call != nullptr ? onResponse : nullptr,
                                                        call),
                  OpcUa_Good);
        return id;
    }

    // Looks a request up by its id, or returns null if it is not pending. The list is locked only
    // during the search, so the returned entry may be used only while nothing can complete the
    // request: copy what you need before calling CheckTimeouts or delivering an answer.
    OpcUa_SecureRequest* pending(OpcUa_UInt32 requestId)
    {
        OpcUa_SecureRequest* found = nullptr;
        OpcUa_List_Enter(sc->PendingRequests);
        OpcUa_List_ResetCurrent(sc->PendingRequests);
        for (auto* e = static_cast<OpcUa_SecureRequest*>(OpcUa_List_GetCurrentElement(sc->PendingRequests));
             e != nullptr; e = static_cast<OpcUa_SecureRequest*>(OpcUa_List_GetNextElement(sc->PendingRequests))) {
            if (e->RequestId == requestId) {
                found = e;
            }
        }
        OpcUa_List_Leave(sc->PendingRequests);
        return found;
    }

    OpcUa_UInt32 pendingCount()
    {
        OpcUa_UInt32 count = 0;
        OpcUa_List_Enter(sc->PendingRequests); /* the watchdog and completions change it meanwhile */
        OpcUa_List_GetNumberOfElements(sc->PendingRequests, &count);
        OpcUa_List_Leave(sc->PendingRequests);
        return count;
    }

    // Declared first, so it is constructed before and destroyed after all other members; the stack
    // thus outlives everything here that uses it.
    StackScope stack;
    FakeTransport transport;
    OpcUa_Encoder* encoder = nullptr;
    OpcUa_Decoder* decoder = nullptr;
    OpcUa_Connection* connection = nullptr;
    OpcUa_SecureConnection* sc = nullptr;
    OpcUa_ClientSecuritySettings settings{};
    OpcUa_String policy;
    OpcUa_String url;
    std::mutex eventMutex;
    std::vector<Event> events;
    std::deque<Call> calls; /* outlive the connection: a request may complete at delete */

    // The returned reference is handed to the connection as callback data and must not move. A
    // deque keeps references to its elements valid when it grows at the end, whereas a growing
    // vector would have to move its elements, which the atomics in Call do not allow.
    Call& newCall()
    {
        calls.emplace_back();
        return calls.back();
    }
};

TEST_F(SecureConnection, CreateConnectAndRefusedTransport)
{
    EXPECT_EQ(sc->State, OpcUa_SecureConnectionState_Disconnected);
    EXPECT_EQ(sc->NextRequestId, 1u);
    EXPECT_NE(sc->WatchdogTimer, nullptr);
    /* a transport that refuses to connect leaves the connection failed */
    OpcUa_String_AttachCopy(&policy, OpcUa_SecurityPolicy_None);
    settings.RequestedSecurityPolicyUri = &policy;
    settings.MessageSecurityMode = kNone;
    // Without a callback the call is refused before anything has changed, as the next Connect on
    // the same connection still succeeds. The third one then fails because a connect is already
    // under way.
    EXPECT_EQ(OpcUa_SecureConnection_Connect(connection, &url, &settings, 0, nullptr, this), OpcUa_BadInvalidArgument);
    ASSERT_EQ(OpcUa_SecureConnection_Connect(connection, &url, &settings, 0, onNotify, this),
              OpcUa_GoodCompletesAsynchronously);
    EXPECT_EQ(OpcUa_SecureConnection_Connect(connection, &url, &settings, 0, onNotify, this), OpcUa_BadInvalidState);
    // The transport's failure reaches the owner as a Connected event with a bad status, the same
    // event that would report success. The owner must look at the status, not just at the event.
    raise(OpcUa_ConnectionEvent_Connected, OpcUa_BadConnectionRejected);
    EXPECT_EQ(sc->State, OpcUa_SecureConnectionState_Failed);
    const std::vector<Event> seen = takeEvents();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].event, OpcUa_ConnectionEvent_Connected);
    EXPECT_EQ(seen[0].status, OpcUa_BadConnectionRejected);
    // Failed is a final state: neither a new Connect nor a Disconnect is accepted from it. This
    // differs from Disconnected, from which the connection may be connected again.
    EXPECT_EQ(OpcUa_SecureConnection_Connect(connection, &url, &settings, 0, onNotify, this), OpcUa_BadInvalidState);
    EXPECT_EQ(OpcUa_SecureConnection_Disconnect(connection, OpcUa_False), OpcUa_BadInvalidState);
}

TEST_F(SecureConnection, ConnectFailureAtTheTransportLeavesItFailed)
{
    // Here the transport refuses within the call itself, so the status comes back as Connect's own
    // result instead of the usual GoodCompletesAsynchronously.
    transport.connectResult = OpcUa_BadTcpEndpointUrlInvalid;
    OpcUa_String_AttachCopy(&policy, OpcUa_SecurityPolicy_None);
    settings.RequestedSecurityPolicyUri = &policy;
    settings.MessageSecurityMode = kNone;
    EXPECT_EQ(OpcUa_SecureConnection_Connect(connection, &url, &settings, 0, onNotify, this),
              OpcUa_BadTcpEndpointUrlInvalid);
    EXPECT_EQ(sc->State, OpcUa_SecureConnectionState_Failed);
}

TEST_F(SecureConnection, OpensUnderNoneAndMatchesResponsesByRequestId)
{
    ScriptedServer server(OpcUa_SecurityPolicy_None, kNone);
    connect(OpcUa_SecurityPolicy_None, kNone, 3600000);
    EXPECT_EQ(sc->State, OpcUa_SecureConnectionState_Opening);
    // 16777216 / 65536 is 256, and the one on top gives 257.
    EXPECT_EQ(sc->MaxChunkCount, 16777216u / 65536u + 1u);
    const OpnRequest issue = lastOpn(server);
    // Request ids start at 1 and the Issue OPN takes the first, which is why the two requests
    // further down get 2 and 3. Request type 0 stands for Issue; a renewal carries 1.
    EXPECT_EQ(issue.requestId, 1u);
    EXPECT_EQ(issue.requestType, 0u);
    EXPECT_EQ(issue.securityMode, kNone);
    EXPECT_EQ(issue.requestedLifetime, 3600000u);
    EXPECT_TRUE(issue.thumbprint.empty());
    EXPECT_TRUE(issue.senderCertificate.empty());
    EXPECT_TRUE(issue.clientNonce.empty());
    EXPECT_EQ(issue.policyUri, OpcUa_SecurityPolicy_None);
    ASSERT_NE(pending(1), nullptr);
    EXPECT_EQ(pending(1)->Timeout, 0u) << "the Issue OPN never times out";

    deliver(server.opnResponse(issue));
    EXPECT_EQ(sc->State, OpcUa_SecureConnectionState_Connected);
    std::vector<Event> seen = takeEvents();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].event, OpcUa_ConnectionEvent_Connected);
    EXPECT_EQ(seen[0].status, OpcUa_Good);
    // Three quarters of the 600000 ms the server grants, not of the 3600000 ms the client asked
    // for, which would give 2700000. The granted lifetime is the one that counts.
    EXPECT_EQ(sc->RenewInterval, 450000u);
    EXPECT_NE(sc->RenewTimer, nullptr);
    EXPECT_EQ(pendingCount(), 0u);
    OpcUa_UInt32 channelId = 0;
    ASSERT_EQ(OpcUa_SecureConnection_GetChannelId(connection, &channelId), OpcUa_Good);
    EXPECT_EQ(channelId, 5u);

    Call& first = newCall();
    Call& second = newCall();
    const OpcUa_UInt32 id1 = send(&first);
    const OpcUa_UInt32 id2 = send(&second, 0, Bytes(20000, 0x22)); /* several chunks */
    EXPECT_EQ(id1, 2u);
    EXPECT_EQ(id2, 3u);
    const std::vector<Bytes> sent = transport.sent();
    // One OPN, one chunk for the first request and at least two for the second make four or more.
    // The chunk at index 1 is therefore the whole first request.
    ASSERT_GE(sent.size(), 4u);
    Bytes body;
    OpcUa_UInt32 requestId = 0;
    ASSERT_EQ(server.readMessage({sent[1]}, &body, &requestId), OpcUa_Good);
    EXPECT_EQ(requestId, id1);
    EXPECT_EQ(body, Bytes(40, 0x11));

    /* answered in reverse order, the second over several chunks */
    const Bytes big(30000, 0x33);
    // The later request is answered first and must complete alone. Only the request id decides
    // which call gets a body, not the order of sending.
    deliverAll(server.response(id2, big));
    EXPECT_EQ(second.count, 1);
    EXPECT_EQ(second.status, OpcUa_Good);
    EXPECT_EQ(second.body, big);
    EXPECT_EQ(first.count, 0);
    deliverAll(server.response(id1, Bytes(7, 0x44)));
    EXPECT_EQ(first.count, 1);
    EXPECT_EQ(first.body, Bytes(7, 0x44));
    /* a response whose request is not pending is dropped; the channel stays */
    deliverAll(server.response(id1, Bytes(7, 0x44)));
    deliverAll(server.response(999, Bytes(7, 0x44)));
    EXPECT_EQ(first.count, 1);
    EXPECT_EQ(sc->State, OpcUa_SecureConnectionState_Connected);
    EXPECT_TRUE(takeEvents().empty());
}

// One answer to the Issue OPN that the client must refuse, with the status it has to report. Most
// cases only change the server's answer; the flag asks for a change to the finished chunk instead.
struct OpnRefusal {
    const char* name;
    OpnAnswer answer;
    OpcUa_StatusCode expected;
    bool certificateWithoutThumbprint;
};

TEST_F(SecureConnection, RefusedOpnResponsesReportConnectedAndStayOpening)
{
    // The fault keeps its default Good result. Even so it must not pass for a successful open, so
    // the client has to report BadUnexpectedError in its place.
    OpnAnswer goodFault;
    goodFault.fault = true;
    OpnAnswer badFault;
    badFault.fault = true;
    badFault.faultResult = OpcUa_BadSecurityPolicyRejected;
    OpnAnswer version;
    version.protocolVersion = 7;
    OpnAnswer unknown;
    unknown.requestId = 77;
    const OpnRefusal cases[] = {
        {"ServiceFault with Good", goodFault, OpcUa_BadUnexpectedError, false},
        {"ServiceFault with a bad result", badFault, OpcUa_BadSecurityPolicyRejected, false},
        {"another protocol version", version, OpcUa_BadProtocolVersionUnsupported, false},
        {"an unknown request id", unknown, OpcUa_BadUnknownResponse, false},
        {"a certificate without thumbprint", OpnAnswer(), OpcUa_BadCertificateInvalid, true},
    };
    for (const OpnRefusal& c : cases) {
        SCOPED_TRACE(c.name);
        // A refused open leaves the connection in Opening, from where it cannot connect again, so
        // each case needs a new one. The test framework runs its own TearDown for the last of
        // them.
        TearDown();
        SetUp();
        ScriptedServer server(OpcUa_SecurityPolicy_None, kNone);
        connect();
        Bytes chunk = server.opnResponse(lastOpn(server), c.answer);
        if (c.certificateWithoutThumbprint) {
            /* splice a 3-byte "certificate" in front of the null thumbprint */
            const size_t at = 12 + 4 + std::strlen(OpcUa_SecurityPolicy_None);
            Bytes patched(chunk.begin(), chunk.begin() + at);
            const Bytes certificate = {3, 0, 0, 0, 1, 2, 3};
            patched.insert(patched.end(), certificate.begin(), certificate.end());
            patched.insert(patched.end(), chunk.begin() + at + 4, chunk.end());
            putUInt32(patched, 4, static_cast<OpcUa_UInt32>(patched.size()));
            chunk = patched;
        }
        deliver(chunk);
        const std::vector<Event> seen = takeEvents();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].event, OpcUa_ConnectionEvent_Connected);
        EXPECT_EQ(seen[0].status, c.expected);
        EXPECT_EQ(sc->State, OpcUa_SecureConnectionState_Opening);
        /* the Issue OPN is gone in every case but the unmatched one */
        EXPECT_EQ(pendingCount(), 0u);
    }
}

TEST_F(SecureConnection, ChunkedOpnResponseIsNotSupported)
{
    ScriptedServer server(OpcUa_SecurityPolicy_None, kNone);
    connect();
    Bytes chunk = server.opnResponse(lastOpn(server));
    // The fourth byte tells the kind of chunk. Turning the final F into C announces that more
    // chunks will follow, which the client does not accept for an OPN response.
    chunk[3] = 'C';
    deliver(chunk, OpcUa_ConnectionEvent_ResponsePartial);
    const std::vector<Event> seen = takeEvents();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].status, OpcUa_BadNotSupported);
    EXPECT_EQ(sc->State, OpcUa_SecureConnectionState_Opening);
}

TEST_F(SecureConnection, TransportLossOrErrorWhileOpeningFailsTheOpen)
{
    {
        ScriptedServer server(OpcUa_SecurityPolicy_None, kNone);
        connect();
        // The owner is still waiting for the result of its Connect, so the loss is reported as a
        // failed Connected and not as Disconnected. The transport's BadDisconnect becomes
        // BadConnectionClosed on the way, while the error in the second block is passed on
        // unchanged.
        raise(OpcUa_ConnectionEvent_Disconnected, OpcUa_BadDisconnect);
        const std::vector<Event> seen = takeEvents();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].event, OpcUa_ConnectionEvent_Connected);
        EXPECT_EQ(seen[0].status, OpcUa_BadConnectionClosed);
        EXPECT_EQ(sc->State, OpcUa_SecureConnectionState_Disconnected);
    }
    {
        // The same connection is used again without a new SetUp: the loss above left it in
        // Disconnected, and from there Connect is allowed.
        connect();
        raise(OpcUa_ConnectionEvent_Error, OpcUa_BadTcpServerTooBusy);
        const std::vector<Event> seen = takeEvents();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].event, OpcUa_ConnectionEvent_Connected);
        EXPECT_EQ(seen[0].status, OpcUa_BadTcpServerTooBusy);
        EXPECT_EQ(sc->State, OpcUa_SecureConnectionState_Disconnected);
        EXPECT_EQ(pendingCount(), 0u);
    }
}

TEST_F(SecureConnection, RenewalUsesTheNewTokenAndKeepsTheFirstPeriod)
{
    ScriptedServer server(OpcUa_SecurityPolicy_None, kNone);
    open(server, 3600000);
    EXPECT_EQ(sc->RenewInterval, 450000u);
    OpcUa_UInt32 firstToken = 0;
    ASSERT_EQ(OpcUa_SecureConnection_GetCurrentTokenId(connection, &firstToken), OpcUa_Good);

    // The callback is called by hand in place of the timer. The real timer is running too, but
    // with a period of 450 seconds it does not fire during the test.
    ASSERT_EQ(OpcUa_SecureConnection_RenewTimerCallback(connection, nullptr, 450000), OpcUa_Good);
    EXPECT_TRUE(sc->Renewing);
    const OpnRequest renew = lastOpn(server);
    EXPECT_EQ(renew.requestType, 1u);
    EXPECT_EQ(renew.channelId, 5u);
    ASSERT_NE(pending(renew.requestId), nullptr);
    // Half of the 3600000 ms requested by open(). Unlike the Issue OPN a renewal does time out, as
    // otherwise one lost answer would leave Renewing set and block every later renewal.
    EXPECT_EQ(pending(renew.requestId)->Timeout, 1800000u);
    /* a second tick while the renewal is out sends nothing */
    const size_t before = transport.sent().size();
    OpcUa_SecureConnection_RenewTimerCallback(connection, nullptr, 450000);
    EXPECT_EQ(transport.sent().size(), before);

    OpnAnswer answer;
    answer.revisedLifetime = 1200000;
    deliver(server.opnResponse(renew, answer));
    const std::vector<Event> seen = takeEvents();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].event, OpcUa_ConnectionEvent_Connected);
    EXPECT_EQ(seen[0].status, OpcUa_Good);
    EXPECT_FALSE(sc->Renewing);
    // Three quarters of the new 1200000 ms would be 900000, but the timer keeps the period
    // computed when the channel was opened.
    EXPECT_EQ(sc->RenewInterval, 450000u);
    OpcUa_UInt32 secondToken = 0;
    ASSERT_EQ(OpcUa_SecureConnection_GetCurrentTokenId(connection, &secondToken), OpcUa_Good);
    EXPECT_NE(secondToken, firstToken);

    Call& call = newCall();
    send(&call);
    const Bytes chunk = transport.sent().back();
    // Offsets in a MSG chunk: type at 0, size at 4, channel id at 8, token id at 12, sequence
    // number at 16, request id at 20, body from 24. The other tests that read chunks by offset use
    // the same layout.
    EXPECT_EQ(getUInt32(chunk, 12), secondToken) << "the next request already uses the new token";
    deliverAll(server.response(getUInt32(chunk, 20), Bytes(3, 1)));
    EXPECT_EQ(call.count, 1);
    EXPECT_EQ(call.status, OpcUa_Good);
}

/* After a renewal the client takes responses under the server's previous
 * token until one under the new token arrived, or until the previous token's
 * lifetime and grace (600000 and 150000 ms from the Open) ran out, as the
 * watchdog tells: after either a response under the old token fails the
 * channel with BadSecureChannelTokenUnknown. */
TEST_F(SecureConnection, AfterARenewalTheServersPreviousTokenEndsAtItsReplacementOrItsLifetime)
{
    enum Under { Previous, Current };
    struct Step {
        Under under;
        OpcUa_Int64 watchdogAfterOpen; /* < 0: no watchdog check first */
        OpcUa_StatusCode expected;
    };
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"the old token until the new one is used",
         {{Previous, -1, OpcUa_Good}, {Previous, -1, OpcUa_Good}, {Current, -1, OpcUa_Good}, {Current, -1, OpcUa_Good}}},
        {"the old token after the new one",
         {{Previous, -1, OpcUa_Good}, {Current, -1, OpcUa_Good}, {Previous, -1, OpcUa_BadSecureChannelTokenUnknown}}},
        {"the old token just before its lifetime and grace end", {{Previous, 749999, OpcUa_Good}}},
        {"the old token once they ended", {{Previous, 750000, OpcUa_BadSecureChannelTokenUnknown}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        ScriptedServer server(OpcUa_SecurityPolicy_None, kNone);
        // The client stamps its token at some tick between these two readings. 749999 after the
        // earlier one is at most 749999 after the stamp, and 750000 after the later one is at
        // least 750000 after it, so both sides of the 600000 + 150000 limit hold however long the
        // open took.
        const OpcUa_UInt32 before = OpcUa_GetTickCount();
        open(server, 3600000);
        const OpcUa_UInt32 after = OpcUa_GetTickCount();
        ASSERT_EQ(OpcUa_SecureConnection_RenewTimerCallback(connection, nullptr, 450000), OpcUa_Good);
        deliver(server.opnResponse(lastOpn(server)));
        ASSERT_EQ(sc->State, OpcUa_SecureConnectionState_Connected);
        takeEvents();
        for (const Step& step : c.steps) {
            if (step.watchdogAfterOpen >= 0) {
                /* early ticks from the earliest, late ones from the latest
                 * tick the Open may have read */
                const OpcUa_UInt32 base = step.expected == OpcUa_Good ? before : after;
                OpcUa_SecureConnection_CheckTimeouts(connection, base + static_cast<OpcUa_UInt32>(step.watchdogAfterOpen));
            }
            Call& call = newCall();
            const OpcUa_UInt32 id = send(&call);
            /* the scripted server answers under the token it is told to */
            OpcUa_SecureChannel_SetCurrentTokenActive(server.channel, step.under == Current ? OpcUa_True : OpcUa_False);
            const std::vector<Bytes> answer = server.response(id, Bytes(3, 1));
            ASSERT_EQ(answer.size(), 1u);
            // The scripted server numbers its tokens from 1, so the Issue gave token 1 and the
            // renewal token 2. The check makes sure that the answer really uses the token this
            // step is about.
            EXPECT_EQ(getUInt32(answer[0], 12), step.under == Current ? 2u : 1u);
            deliverAll(answer);
            EXPECT_EQ(call.count, 1);
            EXPECT_EQ(call.status, step.expected);
            if (step.expected != OpcUa_Good) {
                EXPECT_EQ(sc->State, OpcUa_SecureConnectionState_Disconnected);
                const std::vector<Event> seen = takeEvents();
                ASSERT_EQ(seen.size(), 1u);
                EXPECT_EQ(seen[0].event, OpcUa_ConnectionEvent_Disconnected);
                EXPECT_EQ(seen[0].status, step.expected);
                // The refused token has closed the channel, so no further step could send on it.
                break;
            }
        }
    }
}

TEST_F(SecureConnection, RenewalTimeoutOrFailureIsReportedAndTheNextTickTriesAgain)
{
    ScriptedServer server(OpcUa_SecurityPolicy_None, kNone);
    open(server, 3600000);
    OpcUa_SecureConnection_RenewTimerCallback(connection, nullptr, 450000);
    const OpnRequest renew = lastOpn(server);
    OpcUa_SecureRequest* entry = pending(renew.requestId);
    ASSERT_NE(entry, nullptr);
    // Copied now because the second check below times the renewal out and removes it, after which
    // entry must not be touched.
    const OpcUa_UInt32 sentAt = entry->SentAt;
    OpcUa_SecureConnection_CheckTimeouts(connection, sentAt + 1799999);
    EXPECT_TRUE(takeEvents().empty());
    // A request expires once the elapsed time reaches its timeout: 1799999 ms is still in time,
    // 1800000 ms is not. The channel itself stays connected on the old token, and clearing
    // Renewing is what lets the next tick try again.
    OpcUa_SecureConnection_CheckTimeouts(connection, sentAt + 1800000);
    std::vector<Event> seen = takeEvents();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].event, OpcUa_ConnectionEvent_Connected);
    EXPECT_EQ(seen[0].status, OpcUa_BadTimeout);
    EXPECT_FALSE(sc->Renewing);
    EXPECT_EQ(sc->State, OpcUa_SecureConnectionState_Connected);

    /* the next tick renews again; a late answer to the first is refused */
    OpcUa_SecureConnection_RenewTimerCallback(connection, nullptr, 450000);
    const OpnRequest again = lastOpn(server);
    EXPECT_EQ(again.requestType, 1u);
    EXPECT_GT(again.requestId, renew.requestId);
    deliver(server.opnResponse(again));
    seen = takeEvents();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].status, OpcUa_Good);

    /* a renewal that cannot be sent is reported too, and clears the flag */
    transport.beginResult = OpcUa_BadConnectionClosed;
    OpcUa_SecureConnection_RenewTimerCallback(connection, nullptr, 450000);
    seen = takeEvents();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].status, OpcUa_BadConnectionClosed);
    EXPECT_FALSE(sc->Renewing);
}

/* A server that grants a lifetime of 0 and answers every renewal at once:
 * the real renew timer runs, and the client renews no more than once a
 * second however short the lifetime. */
TEST_F(SecureConnection, ZeroLifetimeServerIsRenewedAtMostOnceASecond)
{
    ScriptedServer server(OpcUa_SecurityPolicy_None, kNone);
    OpnAnswer zero;
    zero.revisedLifetime = 0;
    open(server, 3600000, zero);
    // Three quarters of 0 is 0, which would make the timer fire without pause, so the lower limit
    // takes its place.
    EXPECT_EQ(sc->RenewInterval, static_cast<OpcUa_UInt32>(OPCUA_SECURECONNECTION_MIN_RENEW_INTERVAL));
    size_t seen = 1; /* the Issue OPN; a renewal may already follow it */
    int renewals = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (std::chrono::steady_clock::now() < end) {
        const std::vector<Bytes> sent = transport.sent();
        for (; seen < sent.size(); ++seen) {
            if (std::string(sent[seen].begin(), sent[seen].begin() + 3) != "OPN") {
                continue;
            }
            ++renewals;
            OpnRequest renew;
            ASSERT_EQ(server.readOpn(sent[seen], &renew), OpcUa_Good);
            EXPECT_EQ(renew.requestType, 1u);
            // Answering at once ends the renewal right away, so an outstanding request never holds
            // back the next one. Only the interval limits how many are counted.
            deliver(server.opnResponse(renew, zero));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    /* a tick at about 1000 ms, perhaps one more on a late scheduler */
    EXPECT_LE(renewals, 2);
    EXPECT_EQ(sc->State, OpcUa_SecureConnectionState_Connected);
}

TEST_F(SecureConnection, RenewalForAnotherChannelIsRefused)
{
    ScriptedServer server(OpcUa_SecurityPolicy_None, kNone);
    open(server);
    OpcUa_SecureConnection_RenewTimerCallback(connection, nullptr, 450000);
    OpnAnswer answer;
    // The channel was opened as 5. The answer naming 6 ends the renewal with an error and takes
    // its request off the list, but the channel in use is not harmed by it.
    answer.channelId = 6;
    deliver(server.opnResponse(lastOpn(server), answer));
    const std::vector<Event> seen = takeEvents();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].status, OpcUa_BadSecureChannelIdInvalid);
    EXPECT_FALSE(sc->Renewing);
    EXPECT_EQ(sc->State, OpcUa_SecureConnectionState_Connected);
    EXPECT_EQ(pendingCount(), 0u);
}

TEST_F(SecureConnection, WatchdogTimesOutOnlyRequestsWithATimeout)
{
    ScriptedServer server(OpcUa_SecurityPolicy_None, kNone);
    open(server);
    Call& timed = newCall();
    Call& zero = newCall();
    Call& infinite = newCall();
    const OpcUa_UInt32 id = send(&timed, 5000);
    send(&zero, 0);
    // 0 and 0xFFFFFFFF both mean no timeout. They are sent next to a timed request so that the
    // same watchdog calls see all three.
    send(&infinite, 0xFFFFFFFFu);
    // Read before any watchdog call, since the entry is gone once the request has timed out.
    const OpcUa_UInt32 sentAt = pending(id)->SentAt;
    /* a watchdog that read the clock before the request was stamped sees it
     * as just sent, not as 2^32 ms old */
    OpcUa_SecureConnection_CheckTimeouts(connection, sentAt - 1);
    OpcUa_SecureConnection_CheckTimeouts(connection, sentAt - 200);
    EXPECT_EQ(timed.count, 0);
    OpcUa_SecureConnection_CheckTimeouts(connection, sentAt + 4999);
    EXPECT_EQ(timed.count, 0);
    OpcUa_SecureConnection_CheckTimeouts(connection, sentAt + 5000);
    EXPECT_EQ(timed.count, 1);
    EXPECT_EQ(timed.status, OpcUa_BadTimeout);
    EXPECT_FALSE(timed.withStream);
    /* ticks wrap: the difference counts, not the value */
    OpcUa_SecureConnection_CheckTimeouts(connection, sentAt + 0x80000000u);
    EXPECT_EQ(zero.count, 0);
    EXPECT_EQ(infinite.count, 0);
    /* a response after the timeout finds nothing pending */
    deliverAll(server.response(id, Bytes(3, 1)));
    EXPECT_EQ(timed.count, 1);
    // The requests without a timeout are still waiting: neither the tick half the 32-bit range
    // later nor the late answer has touched them.
    EXPECT_EQ(pendingCount(), 2u);
}

TEST_F(SecureConnection, AbortChunkCompletesItsRequestWithTheCode)
{
    ScriptedServer server(OpcUa_SecurityPolicy_None, kNone);
    open(server);
    Call& call = newCall();
    Call& other = newCall();
    const OpcUa_UInt32 id = send(&call);
    send(&other);
    /* a first chunk, then the abort */
    std::vector<Bytes> chunks = server.response(id, Bytes(20000, 5));
    ASSERT_GE(chunks.size(), 2u);
    deliver(chunks[0], OpcUa_ConnectionEvent_ResponsePartial);
    ChunkSpec spec;
    // Copies exactly the four type characters, without the terminating zero. The last of them, A,
    // marks the abort.
    std::memcpy(spec.type, "MSGA", 4);
    spec.channelId = 5;
    spec.tokenId = server.channel->CurrentToken.TokenId;
    spec.sequenceNumber = getUInt32(chunks[0], 16) + 1; /* follows the one chunk delivered */
    spec.requestId = id;
    // Numbers are little-endian: 00 00 87 80 reads as 0x80870000, the status the call is expected
    // to get, and four FF bytes are a string length of -1, meaning null.
    spec.body = {0, 0, 0x87, 0x80, 0xFF, 0xFF, 0xFF, 0xFF}; /* BadResponseTooLarge, null reason */
    deliver(server.forge(spec), OpcUa_ConnectionEvent_ResponseAbort);
    EXPECT_EQ(call.count, 1);
    EXPECT_EQ(call.status, static_cast<OpcUa_StatusCode>(0x80870000u));
    EXPECT_EQ(other.count, 0);
    EXPECT_EQ(sc->State, OpcUa_SecureConnectionState_Connected);
}

struct Damage {
    const char* name;
    int field; /* 0 channel id, 1 token id, 2 sequence number, 3 header type */
    OpcUa_StatusCode expected;
};

// Any chunk that fails these checks ends the whole channel and not just one request, because its
// request id can no longer be relied on. Both pending calls therefore complete with the same
// status, and the owner gets that status in a single Disconnected event.
TEST_F(SecureConnection, DamagedResponseChunksCloseTheChannelAndCompleteEveryRequest)
{
    const Damage cases[] = {
        {"another channel id", 0, OpcUa_BadSecureChannelIdInvalid},
        {"an unknown token", 1, OpcUa_BadSecureChannelTokenUnknown},
        {"a replayed sequence number", 2, OpcUa_BadSequenceNumberInvalid},
        {"a broken header", 3, OpcUa_BadTcpMessageTypeInvalid},
    };
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        ScriptedServer server(OpcUa_SecurityPolicy_None, kNone);
        open(server);
        Call& a = newCall();
        Call& b = newCall();
        const OpcUa_UInt32 id = send(&a);
        send(&b);
        ChunkSpec spec;
        spec.channelId = c.field == 0 ? 6 : 5;
        spec.tokenId = c.field == 1 ? 99 : server.channel->CurrentToken.TokenId;
        spec.sequenceNumber = c.field == 2 ? 1 : 0;
        spec.requestId = id;
        spec.body = Bytes(10, 1);
        Bytes chunk = server.forge(spec);
        if (c.field == 3) {
            chunk[0] = 'X';
        }
        // The fake transport outlives TearDown and SetUp, so its counter still holds the
        // disconnects of earlier cases. Only the difference says something about this one.
        const int disconnects = transport.disconnects;
        deliver(chunk);
        EXPECT_EQ(a.count, 1);
        EXPECT_EQ(b.count, 1);
        // For the unknown token any bad status will do here; the other cases must give the exact
        // one. In each case both calls have to agree.
        if (c.expected != OpcUa_BadSecureChannelTokenUnknown) {
            EXPECT_EQ(a.status, c.expected);
        } else {
            EXPECT_TRUE(OpcUa_IsBad(a.status));
        }
        EXPECT_EQ(a.status, b.status);
        EXPECT_EQ(transport.disconnects, disconnects + 1);
        EXPECT_EQ(sc->State, OpcUa_SecureConnectionState_Disconnected);
        const std::vector<Event> seen = takeEvents();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].event, OpcUa_ConnectionEvent_Disconnected);
        EXPECT_EQ(seen[0].status, a.status.load());
        // The renew timer has to go with the channel, or it would later try to renew one that is
        // closed.
        EXPECT_EQ(sc->RenewTimer, nullptr);
    }
}

TEST_F(SecureConnection, TooLargeResponseCompletesItsRequestAndDisconnects)
{
    ScriptedServer server(OpcUa_SecurityPolicy_None, kNone);
    open(server);
    Call& big = newCall();
    Call& other = newCall();
    const OpcUa_UInt32 id = send(&big);
    send(&other);
    std::vector<Bytes> chunks = server.response(id, Bytes(20000, 5));
    // The failure raised next has no stream and so no request id. This first chunk is what ties it
    // to the request being answered, which gets BadTcpMessageTooLarge, while the other one only
    // sees the disconnect that follows.
    deliver(chunks[0], OpcUa_ConnectionEvent_ResponsePartial);
    raise(OpcUa_ConnectionEvent_Response, OpcUa_BadTcpMessageTooLarge);
    EXPECT_EQ(big.count, 1);
    EXPECT_EQ(big.status, OpcUa_BadTcpMessageTooLarge);
    EXPECT_EQ(other.count, 1);
    EXPECT_EQ(other.status, OpcUa_BadDisconnect);
    const std::vector<Event> seen = takeEvents();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].event, OpcUa_ConnectionEvent_Disconnected);
    EXPECT_EQ(seen[0].status, OpcUa_BadTcpMessageTooLarge);
    EXPECT_EQ(sc->State, OpcUa_SecureConnectionState_Disconnected);
}

TEST_F(SecureConnection, TransportErrorCompletesWithItsStatus)
{
    ScriptedServer server(OpcUa_SecurityPolicy_None, kNone);
    open(server);
    Call& call = newCall();
    send(&call);
    raise(OpcUa_ConnectionEvent_Error, OpcUa_BadCommunicationError);
    EXPECT_EQ(call.count, 1);
    EXPECT_EQ(call.status, OpcUa_BadCommunicationError);
    const std::vector<Event> seen = takeEvents();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].event, OpcUa_ConnectionEvent_Error);
    // The Disconnected that follows an error must stay silent, since the owner has already been
    // told about the end of the connection.
    raise(OpcUa_ConnectionEvent_Disconnected, OpcUa_BadDisconnect);
    EXPECT_TRUE(takeEvents().empty());
}

TEST_F(SecureConnection, ACloseOfTheServerThatOvertakesTheCloIsStillADisconnect)
{
    /* The server closes the connection once it has the CLO; the transport
     * may learn of that close before our send of the CLO has ended. */
    ScriptedServer server(OpcUa_SecurityPolicy_None, kNone);
    open(server);
    const size_t before = transport.sent().size();
    // The CLO is still captured, but ending its send reports a closed connection. Disconnect must
    // treat this as success, because a closed connection is what it was asked for.
    transport.endResult = OpcUa_BadConnectionClosed;
    EXPECT_EQ(OpcUa_SecureConnection_Disconnect(connection, OpcUa_True), OpcUa_Good);
    const std::vector<Bytes> sent = transport.sent();
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(std::string(sent.back().begin(), sent.back().begin() + 4), "CLOF");
    EXPECT_EQ(sc->State, OpcUa_SecureConnectionState_Disconnected);
    EXPECT_EQ(transport.disconnects, 1);
    const std::vector<Event> seen = takeEvents();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].event, OpcUa_ConnectionEvent_Disconnected);
    EXPECT_EQ(seen[0].status, OpcUa_Good);
}

TEST_F(SecureConnection, DisconnectSendsOneCloAndCompletesWithBadDisconnect)
{
    ScriptedServer server(OpcUa_SecurityPolicy_None, kNone);
    open(server);
    Call& call = newCall();
    send(&call);
    const size_t before = transport.sent().size();
    ASSERT_EQ(OpcUa_SecureConnection_Disconnect(connection, OpcUa_True), OpcUa_Good);
    const std::vector<Bytes> sent = transport.sent();
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(std::string(sent.back().begin(), sent.back().begin() + 4), "CLOF");
    // The Issue OPN took id 1 and the request above took 2, so the CLO gets 3.
    EXPECT_EQ(getUInt32(sent.back(), 20), 3u) << "the CLO takes the next request id";
    EXPECT_EQ(call.count, 1);
    EXPECT_EQ(call.status, OpcUa_BadDisconnect);
    EXPECT_EQ(sc->State, OpcUa_SecureConnectionState_Disconnected);
    EXPECT_EQ(sc->RenewTimer, nullptr);
    EXPECT_EQ(transport.disconnects, 1);
    const std::vector<Event> seen = takeEvents();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].event, OpcUa_ConnectionEvent_Disconnected);
    EXPECT_EQ(seen[0].status, OpcUa_Good);
    /* and again: never connected any more */
    EXPECT_EQ(OpcUa_SecureConnection_Disconnect(connection, OpcUa_True), OpcUa_BadInvalidState);
    // The refused call still raises one event. Anyone who counts events has to expect it in
    // addition to the returned status.
    EXPECT_EQ(takeEvents().size(), 1u);
    OpcUa_OutputStream* out = nullptr;
    EXPECT_EQ(OpcUa_SecureConnection_BeginSendRequest(connection, &out), OpcUa_BadInvalidState);
}

TEST_F(SecureConnection, DisconnectWithBlockedOutputWaitsForTheTransport)
{
    ScriptedServer server(OpcUa_SecurityPolicy_None, kNone);
    open(server);
    Call& call = newCall();
    send(&call);
    transport.capture.blockAfter = 10; /* the CLO's first flush is taken only in part */
    ASSERT_EQ(OpcUa_SecureConnection_Disconnect(connection, OpcUa_True), OpcUa_Good);
    // With part of the CLO still queued the disconnect stays unfinished: the transport is not
    // closed yet and the pending request is not completed, so that the rest of the CLO can still
    // go out.
    EXPECT_EQ(sc->State, OpcUa_SecureConnectionState_Disconnecting);
    ASSERT_EQ(transport.queued.size(), 1u) << "the rest goes to the transport's send queue";
    EXPECT_EQ(call.count, 0);
    // An empty send queue lifts the block on the channel's output. The Disconnected raised after
    // it brings the connection to its final state and completes the waiting call.
    raise(OpcUa_ConnectionEvent_SendQueueEmpty, OpcUa_Good);
    EXPECT_FALSE(sc->SecureChannel->OutputBlocked);
    raise(OpcUa_ConnectionEvent_Disconnected, OpcUa_BadDisconnect);
    EXPECT_EQ(sc->State, OpcUa_SecureConnectionState_Disconnected);
    EXPECT_EQ(call.count, 1);
    EXPECT_EQ(call.status, OpcUa_BadDisconnect);
    const std::vector<Event> seen = takeEvents();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].event, OpcUa_ConnectionEvent_Disconnected);
}

/* A transport that took the queued rest whole (its queue empty again, no
 * event to come) unblocks the channel at once: the close goes on without a
 * SendQueueEmpty. */
TEST_F(SecureConnection, DisconnectWithOutputTheTransportTookAtOnceCloses)
{
    ScriptedServer server(OpcUa_SecurityPolicy_None, kNone);
    open(server);
    Call& call = newCall();
    send(&call);
    transport.capture.blockAfter = 10;
    // The one difference in the setup from the test before. There the rest stays in the queue and
    // the connection waits for an event; here the transport reports it as taken, so state and call
    // must be final when Disconnect returns.
    transport.queueResult = OpcUa_Good;
    ASSERT_EQ(OpcUa_SecureConnection_Disconnect(connection, OpcUa_True), OpcUa_Good);
    ASSERT_EQ(transport.queued.size(), 1u);
    EXPECT_FALSE(sc->SecureChannel->OutputBlocked);
    EXPECT_EQ(sc->State, OpcUa_SecureConnectionState_Disconnected);
    EXPECT_EQ(call.count, 1);
    EXPECT_EQ(call.status, OpcUa_BadDisconnect);
}

TEST_F(SecureConnection, AbortSendRequestSendsAnAbortChunkOnlyAfterAChunkLeft)
{
    ScriptedServer server(OpcUa_SecurityPolicy_None, kNone);
    open(server);
    /* before any chunk left: nothing */
    OpcUa_OutputStream* out = nullptr;
    // Beginning a request sends nothing by itself. Aborting it now only has to give up the stream,
    // which the null pointer afterwards shows, since the server has not heard of the request.
    ASSERT_EQ(OpcUa_SecureConnection_BeginSendRequest(connection, &out), OpcUa_Good);
    size_t before = transport.sent().size();
    EXPECT_EQ(OpcUa_SecureConnection_AbortSendRequest(connection, OpcUa_BadRequestTooLarge, nullptr, &out), OpcUa_Good);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(transport.sent().size(), before);
    /* after one: an abort chunk with the status and "Error" */
    ASSERT_EQ(OpcUa_SecureConnection_BeginSendRequest(connection, &out), OpcUa_Good);
    const OpcUa_UInt32 id = static_cast<OpcUa_SecureStream*>(out->Handle)->RequestId;
    // More than one chunk holds, so part of it leaves during the write. The sent chunks are
    // counted only after that, which leaves the abort as the single new one.
    Bytes body(10000, 9);
    ASSERT_EQ(OpcUa_Stream_Write(out, body.data(), static_cast<OpcUa_UInt32>(body.size())), OpcUa_Good);
    before = transport.sent().size();
    EXPECT_EQ(OpcUa_SecureConnection_AbortSendRequest(connection, OpcUa_BadRequestTooLarge, nullptr, &out), OpcUa_Good);
    const std::vector<Bytes> sent = transport.sent();
    ASSERT_EQ(sent.size(), before + 1);
    const Bytes& abort = sent.back();
    EXPECT_EQ(std::string(abort.begin(), abort.begin() + 4), "MSGA");
    EXPECT_EQ(getUInt32(abort, 20), id);
    EXPECT_EQ(getUInt32(abort, 24), OpcUa_BadRequestTooLarge);
    EXPECT_EQ(getUInt32(abort, 28), 5u);
    EXPECT_EQ(std::string(abort.begin() + 32, abort.begin() + 37), "Error");
    // 24 bytes of headers, 4 for the status, 4 for the length of the text and 5 for the text
    // itself. None of the body still buffered is sent along.
    EXPECT_EQ(abort.size(), 37u);
}

TEST_F(SecureConnection, DeleteCompletesWhatIsPendingOnce)
{
    ScriptedServer server(OpcUa_SecurityPolicy_None, kNone);
    open(server);
    Call& a = newCall();
    Call& b = newCall();
    send(&a);
    send(&b, 5000);
    // Deleted while still connected and without a Disconnect. After this sc points to a record
    // that is gone, so only the calls, which belong to the fixture, are checked.
    OpcUa_SecureConnection_Delete(&connection);
    EXPECT_EQ(connection, nullptr);
    EXPECT_EQ(a.count, 1);
    EXPECT_EQ(b.count, 1);
    EXPECT_EQ(a.status, OpcUa_BadDisconnect);
}

/* Responses, timeouts and a disconnect race on several threads, many times:
 * every request completes exactly once. */
TEST_F(SecureConnection, RacingCompletionsCompleteEveryRequestOnce)
{
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        TearDown();
        SetUp();
        ScriptedServer server(OpcUa_SecurityPolicy_None, kNone);
        open(server);
        constexpr int kRequests = 24;
        std::vector<Call*> roundCalls;
        std::vector<OpcUa_UInt32> ids;
        for (int i = 0; i < kRequests; ++i) {
            roundCalls.push_back(&newCall());
            // Every other request gets a timeout of 1 ms and the rest none. The watchdog thus
            // competes with responses and close for half of them, while the others can end only by
            // a response or by the close.
            ids.push_back(send(roundCalls.back(), i % 2 == 0 ? 1 : 0));
        }
        // All answers are built before the threads start, so the scripted server is used by one
        // thread only. A single responder delivers them in the order they were made, as the client
        // checks sequence numbers.
        std::vector<std::vector<Bytes>> responses;
        for (OpcUa_UInt32 id : ids) {
            responses.push_back(server.response(id, Bytes(16, static_cast<OpcUa_Byte>(id))));
        }
        std::atomic<bool> go{false};
        // All three threads spin on the flag so that they start as close together as possible. The
        // responder keeps delivering after the close, so answers that reach a closed connection
        // must not complete anything a second time.
        std::thread responder([&] {
            while (!go) {
            }
            for (const std::vector<Bytes>& chunks : responses) {
                deliverAll(chunks);
            }
        });
        std::thread watchdog([&] {
            while (!go) {
            }
            for (int i = 0; i < 50; ++i) {
                // Looking 10 ms ahead makes the requests with a 1 ms timeout expire on the first
                // check, without waiting for real time to pass.
                OpcUa_SecureConnection_CheckTimeouts(connection, OpcUa_GetTickCount() + 10);
            }
        });
        std::thread closer([&] {
            while (!go) {
            }
            std::this_thread::yield();
            // Even rounds close from the client's side, odd ones as a loss reported by the
            // transport, so that both ways of ending the connection meet the responses and the
            // timeouts.
            if (round % 2 == 0) {
                OpcUa_SecureConnection_Disconnect(connection, OpcUa_False);
            } else {
                raise(OpcUa_ConnectionEvent_Disconnected, OpcUa_BadDisconnect);
            }
        });
        go = true;
        responder.join();
        watchdog.join();
        closer.join();
        // The deliveries, checks and closes ran inside the joined threads, so nothing is still on
        // its way here. A request left unanswered by the other two must have been completed by the
        // close.
        for (int i = 0; i < kRequests; ++i) {
            EXPECT_EQ(roundCalls[i]->count, 1) << "request " << ids[i];
        }
        EXPECT_EQ(pendingCount(), 0u);
    }
}

/* Secured opening against the scripted server: certificates, nonces, keys. */
class SecureConnectionSecured : public SecureConnection, public ::testing::WithParamInterface<std::pair<const char*, OpcUa_UInt32>> {
protected:
    // Fills in both certificates and the client's key, then connects with the policy and mode of
    // the test parameter. serverId is the certificate the client expects; a test can let the
    // scripted server use a different one.
    void connectSecured(Identity& serverId, Identity& clientId)
    {
        clientCert = clientId.cert();
        clientKey = over(clientId.privateKey);
        serverCert = serverId.cert();
        settings.ClientCertificate = &clientCert;
        settings.ClientPrivateKey = &clientKey;
        settings.ServerCertificate = &serverCert;
        connect(GetParam().first, GetParam().second, 600000);
    }
    // Members and not locals, because the settings point to them for longer than connectSecured
    // runs.
    OpcUa_ByteString clientCert{}, clientKey{}, serverCert{};
};

TEST_P(SecureConnectionSecured, OpensSendsAndRenews)
{
    Identity& serverId = makeIdentity(11);
    Identity& clientId = makeIdentity(12);
    ScriptedServer server(GetParam().first, GetParam().second, &serverId, &clientId);
    connectSecured(serverId, clientId);
    const OpnRequest issue = lastOpn(server);
    // The OPN names the receiver by the thumbprint of the server's certificate and carries the
    // client's whole certificate. The nonce length depends on the policy, so it is taken from the
    // server's provider and not written as a number.
    EXPECT_EQ(issue.thumbprint, serverId.thumbprint());
    EXPECT_EQ(issue.senderCertificate, clientId.certificate);
    EXPECT_EQ(issue.securityMode, GetParam().second);
    EXPECT_EQ(issue.clientNonce.size(), nonceLengthOf(server.provider()));
    deliver(server.opnResponse(issue));
    std::vector<Event> seen = takeEvents();
    ASSERT_EQ(seen.size(), 1u);
    ASSERT_EQ(seen[0].status, OpcUa_Good);
    Call& call = newCall();
    const OpcUa_UInt32 id = send(&call, 0, Bytes(9000, 3));
    Bytes body;
    OpcUa_UInt32 requestId = 0;
    std::vector<Bytes> sent = transport.sent();
    // The 9000 bytes take two chunks, the last two sent, and the server must join them back into
    // one body.
    ASSERT_EQ(server.readMessage({sent.end() - 2, sent.end()}, &body, &requestId), OpcUa_Good);
    EXPECT_EQ(body, Bytes(9000, 3));
    deliverAll(server.response(id, Bytes(12000, 4)));
    EXPECT_EQ(call.count, 1);
    EXPECT_EQ(call.body, Bytes(12000, 4));

    OpcUa_SecureConnection_RenewTimerCallback(connection, nullptr, 450000);
    deliver(server.opnResponse(lastOpn(server)));
    seen = takeEvents();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].status, OpcUa_Good);
    Call& after = newCall();
    const OpcUa_UInt32 id2 = send(&after);
    deliverAll(server.response(id2, Bytes(5, 5)));
    EXPECT_EQ(after.count, 1);
    EXPECT_EQ(after.status, OpcUa_Good);

    /* a damaged signature closes the channel */
    Call& victim = newCall();
    const OpcUa_UInt32 id3 = send(&victim);
    std::vector<Bytes> chunks = server.response(id3, Bytes(5, 5));
    // The signature stands at the end of a chunk, so one flipped bit in the last byte spoils it.
    // In the encrypting mode the flipped byte belongs to the encrypted text, and the check still
    // fails after decryption.
    chunks.back()[chunks.back().size() - 1] ^= 0x01;
    deliverAll(chunks);
    EXPECT_EQ(victim.count, 1);
    EXPECT_TRUE(OpcUa_IsBad(victim.status));
    EXPECT_EQ(sc->State, OpcUa_SecureConnectionState_Disconnected);
}

TEST_P(SecureConnectionSecured, RefusesAnotherCertificateAndAWrongNonce)
{
    Identity& serverId = makeIdentity(11);
    Identity& clientId = makeIdentity(12);
    Identity& stranger = makeIdentity(13);
    {
        /* the response is signed by another certificate than the configured one */
        ScriptedServer server(GetParam().first, GetParam().second, &stranger, &clientId);
        connectSecured(serverId, clientId);
        /* the stranger cannot read the OPN (it is encrypted to the server); it answers anyway */
        OpnRequest issue;
        // Filled in by hand, as no OPN was read. 1 is the id of the Issue OPN, so the answer does
        // match a pending request and is refused for its certificate, not for its id.
        issue.requestId = 1;
        deliver(server.opnResponse(issue));
        const std::vector<Event> seen = takeEvents();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].status, OpcUa_BadCertificateInvalid);
        EXPECT_EQ(sc->State, OpcUa_SecureConnectionState_Opening);
    }
    // The refused open left the connection in Opening, so the next attempt needs a new one. The
    // same goes for the third attempt below.
    TearDown();
    SetUp();
    {
        ScriptedServer server(GetParam().first, GetParam().second, &serverId, &clientId);
        connectSecured(serverId, clientId);
        OpnAnswer shortNonce;
        // Eight bytes are not the length the policy requires, and keys must not be derived from
        // such a nonce. Everything else about the answer is in order, so the nonce alone causes
        // the refusal.
        shortNonce.nonceLength = 8;
        deliver(server.opnResponse(lastOpn(server), shortNonce));
        const std::vector<Event> seen = takeEvents();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].status, OpcUa_BadNonceInvalid);
    }
    TearDown();
    SetUp();
    {
        /* an unsecured answer on a secured channel */
        ScriptedServer server(OpcUa_SecurityPolicy_None, kNone);
        connectSecured(serverId, clientId);
        OpnRequest issue;
        issue.requestId = 1;
        deliver(server.opnResponse(issue));
        const std::vector<Event> seen = takeEvents();
        ASSERT_EQ(seen.size(), 1u);
        // An answer under the None policy names no certificate, while the client was configured to
        // expect one. Accepting it would silently turn a secured channel into an open one.
        EXPECT_EQ(seen[0].status, OpcUa_BadCertificateInvalid);
    }
}

// Each pair runs both secured tests, eight runs in all. Signing alone and signing with encryption
// are both covered, and Basic256Sha256 is taken through the two modes so that they can be compared
// under one policy.
INSTANTIATE_TEST_SUITE_P(Policies, SecureConnectionSecured,
                         ::testing::Values(std::make_pair(OpcUa_SecurityPolicy_Basic128Rsa15, kSign),
                                           std::make_pair(OpcUa_SecurityPolicy_Basic256, kEncrypt),
                                           std::make_pair(OpcUa_SecurityPolicy_Basic256Sha256, kSign),
                                           std::make_pair(OpcUa_SecurityPolicy_Basic256Sha256, kEncrypt)));

} // namespace

}  // namespace secureconnection_test
