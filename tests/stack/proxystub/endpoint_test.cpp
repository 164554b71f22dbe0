/* The server endpoint over a fake secure listener: creation, URL schemes,
 * request dispatch and its refusals, the ends of a response and the
 * forwarding of channel events. */
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "endpoint_test_support.h"
#include "nalto_thread.h"
#include "utils/log_capture.h"

namespace endpoint_test {

namespace {

using EndpointTest::Bytes;
using EndpointTest::Event;
using EndpointTest::Message;

/* The stack's configuration can change only while no endpoint is counted. */
bool EndpointsCounted()
{
    OpcUa_ProxyStubConfiguration config = StackTest::AllDefaults();
    return OpcUa_ProxyStub_ReInitialize(&config) == OpcUa_BadInvalidState;
}

TEST(EndpointCreate, OnlyTheBinarySerializerMakesAnEndpoint)
{
    StackTest::StackUp stack;
    struct Case {
        OpcUa_UInt32 serializer;
        OpcUa_StatusCode expected;
    };
    for (const Case& c : {Case{2, OpcUa_BadNotImplemented}, Case{0, OpcUa_BadInvalidArgument},
                          Case{3, OpcUa_BadInvalidArgument}}) {
        OpcUa_Endpoint* endpoint = reinterpret_cast<OpcUa_Endpoint*>(0x1);
        EXPECT_EQ(OpcUa_Endpoint_Create(&endpoint, c.serializer, nullptr), c.expected) << c.serializer;
        EXPECT_EQ(endpoint, nullptr);
        EXPECT_FALSE(EndpointsCounted()) << c.serializer;
    }
    OpcUa_Endpoint* endpoint = nullptr;
    ASSERT_EQ(OpcUa_Endpoint_Create(&endpoint, 1, nullptr), OpcUa_Good);
    EXPECT_EQ(endpoint->State, (OpcUa_UInt32)OPCUA_ENDPOINT_STATE_CLOSED);
    EXPECT_EQ(endpoint->SupportedServices.Count, 37u);
    EXPECT_TRUE(EndpointsCounted());
    OpcUa_Endpoint_Delete(&endpoint);
    EXPECT_EQ(endpoint, nullptr);
    EXPECT_FALSE(EndpointsCounted());
    OpcUa_Endpoint_Delete(&endpoint);
    OpcUa_Endpoint_Delete(nullptr);
    {
        StackTest::FailingAllocations failing(0);
        EXPECT_EQ(OpcUa_Endpoint_Create(&endpoint, 1, nullptr), OpcUa_BadOutOfMemory);
    }
    EXPECT_EQ(endpoint, nullptr);
    EXPECT_FALSE(EndpointsCounted());
}

class Endpoint : public StackTest::Fixture
{
protected:
    EndpointTest::FakeSecureListener secure;
    OpcUa_Endpoint* endpoint = nullptr;
    std::vector<Event> events;

    void SetUp() override { ASSERT_EQ(OpcUa_Endpoint_Create(&endpoint, 1, nullptr), OpcUa_Good); }
    void TearDown() override { OpcUa_Endpoint_Delete(&endpoint); }

    OpcUa_StatusCode open(const char* url)
    {
        return OpcUa_Endpoint_Open(endpoint, url, OpcUa_False, EndpointTest::RecordEvent, &events, nullptr, nullptr,
                                   nullptr, 0, nullptr);
    }

    template <typename T>
    static Bytes Request(OpcUa_EncodeableType* type, OpcUa_UInt32 handle)
    {
        T request;
        type->Initialize(&request);
        request.RequestHeader.RequestHandle = handle;
        return EndpointTest::EncodeMessage(&request, type);
    }

    static constexpr int kRequestsPerReceiver = 300;

    /* Two threads each receive kRequestsPerReceiver one-node Reads while a
     * third calls answer (which ends what the services handed it and says
     * how many) until the receivers are done and nothing is left. Returns
     * how many were ended. */
    template <typename Answer>
    int ReceiveOnTwoThreadsWhileAnswering(Answer answer,
                                          const Bytes& bytes = Request<OpcUa_ReadRequest>(
                                              &OpcUa_ReadRequest_EncodeableType, 1))
    {
        std::atomic<int> receiving{2};
        std::vector<std::thread> receivers;
        for (int t = 0; t < 2; ++t) {
            receivers.emplace_back([&] {
                for (int i = 0; i < kRequestsPerReceiver; ++i) {
                    EXPECT_EQ(secure.fake.request(bytes), OpcUa_Good);
                }
                receiving.fetch_sub(1);
            });
        }
        int ended = 0;
        std::thread answering([&] {
            for (;;) {
                const bool last = receiving.load() == 0;
                const int now = answer();
                ended += now;
                if (last && now == 0) {
                    return;
                }
                std::this_thread::yield();
            }
        });
        for (std::thread& t : receivers) {
            t.join();
        }
        answering.join();
        return ended;
    }
};

TEST_F(Endpoint, TheUrlSchemeChoosesTheTransport)
{
    ASSERT_EQ(open("OPC.TCP://127.0.0.1:4840"), OpcUa_Good);
    EXPECT_EQ(endpoint->State, (OpcUa_UInt32)OPCUA_ENDPOINT_STATE_OPEN);
    EXPECT_NE(endpoint->TransportListener, nullptr);
    EXPECT_EQ(endpoint->SecureListener, &secure.fake.generic);
    EXPECT_EQ(secure.fake.opens, 1);
    EXPECT_EQ(secure.fake.url, "OPC.TCP://127.0.0.1:4840");
    EXPECT_EQ(secure.fake.notifyData, endpoint);
    EXPECT_EQ(secure.fake.channelData, endpoint);
    /* a second open would orphan the first listeners */
    EXPECT_EQ(open("opc.tcp://127.0.0.1:4841"), OpcUa_BadInvalidState);
    void* data = nullptr;
    EXPECT_EQ(OpcUa_Endpoint_GetCallbackData(endpoint, &data), OpcUa_Good);
    EXPECT_EQ(data, &events);
    EXPECT_EQ(OpcUa_Endpoint_Close(endpoint), OpcUa_Good);
    EXPECT_EQ(secure.fake.closes, 1);
    EXPECT_EQ(endpoint->State, (OpcUa_UInt32)OPCUA_ENDPOINT_STATE_CLOSED);

    for (const char* url : {"http://127.0.0.1:4840", "opc.udp://127.0.0.1:4840", "opc.tc", ""}) {
        OpcUa_Endpoint* other = nullptr;
        ASSERT_EQ(OpcUa_Endpoint_Create(&other, 1, nullptr), OpcUa_Good);
        EXPECT_EQ(OpcUa_Endpoint_Open(other, url, OpcUa_False, EndpointTest::RecordEvent, &events, nullptr, nullptr,
                                      nullptr, 0, nullptr),
                  OpcUa_BadNotSupported)
            << url;
        EXPECT_EQ(other->TransportListener, nullptr);
        EXPECT_EQ(other->SecureListener, nullptr);
        EXPECT_EQ(other->Encoder, nullptr);
        OpcUa_Endpoint_Delete(&other);
    }
    EXPECT_EQ(OpcUa_Endpoint_Open(nullptr, "opc.tcp://x", OpcUa_False, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                                  nullptr),
              OpcUa_BadInvalidArgument);
}

TEST_F(Endpoint, UpdateServiceFunctionsReplacesOnlyWhatIsGiven)
{
    OpcUa_ServiceType before;
    ASSERT_EQ(OpcUa_ServiceTable_FindService(&endpoint->SupportedServices, 629, &before), OpcUa_Good);
    EXPECT_EQ(OpcUa_Endpoint_UpdateServiceFunctions(endpoint, 629, nullptr, nullptr), OpcUa_Good);
    OpcUa_ServiceType after;
    ASSERT_EQ(OpcUa_ServiceTable_FindService(&endpoint->SupportedServices, 629, &after), OpcUa_Good);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof(before)), 0);
    EXPECT_EQ(OpcUa_Endpoint_UpdateServiceFunctions(endpoint, 629, OpcUa_Server_BeginWrite, nullptr), OpcUa_Good);
    ASSERT_EQ(OpcUa_ServiceTable_FindService(&endpoint->SupportedServices, 629, &after), OpcUa_Good);
    EXPECT_EQ(after.BeginInvoke, OpcUa_Server_BeginWrite);
    EXPECT_EQ(after.Invoke, before.Invoke);
    EXPECT_EQ(OpcUa_Endpoint_UpdateServiceFunctions(endpoint, 630, OpcUa_Server_BeginWrite, nullptr),
              OpcUa_BadNotFound);

    const OpcUa_ServiceType* none[] = {nullptr};
    OpcUa_Endpoint* empty = nullptr;
    ASSERT_EQ(OpcUa_Endpoint_Create(&empty, 1, none), OpcUa_Good);
    EXPECT_EQ(empty->SupportedServices.Count, 0u);
    EXPECT_EQ(OpcUa_Endpoint_UpdateServiceFunctions(empty, 629, nullptr, nullptr), OpcUa_BadNotFound);
    OpcUa_Endpoint_Delete(&empty);
}

TEST_F(Endpoint, AnUnsupportedRequestIsReportedAndAnsweredWithAFault)
{
    const OpcUa_ServiceType* onlyGetEndpoints[] = {&OpcUa_GetEndpoints_ServiceType, nullptr};
    OpcUa_Endpoint_Delete(&endpoint);
    ASSERT_EQ(OpcUa_Endpoint_Create(&endpoint, 1, onlyGetEndpoints), OpcUa_Good);
    ASSERT_EQ(open("opc.tcp://127.0.0.1:4840"), OpcUa_Good);
    secure.fake.channelId = 31;
    /* the request is answered, so the secure listener keeps the channel */
    EXPECT_EQ(secure.fake.request(Request<OpcUa_ReadRequest>(&OpcUa_ReadRequest_EncodeableType, 1)), OpcUa_Good);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, eOpcUa_Endpoint_Event_UnsupportedServiceRequested);
    EXPECT_EQ(events[0].status, OpcUa_BadServiceUnsupported);
    EXPECT_EQ(events[0].channelId, 31u);
    EXPECT_EQ(secure.fake.begins, 1);
    ASSERT_EQ(secure.fake.bodies.size(), 1u);
    Message unsupported(secure.fake.bodies[0]);
    ASSERT_EQ(unsupported.typeId(), 395u);
    EXPECT_EQ(unsupported.as<OpcUa_ServiceFault>()->ResponseHeader.ServiceResult, OpcUa_BadServiceUnsupported);

    /* the served one still goes through */
    events.clear();
    EXPECT_EQ(secure.fake.request(Request<OpcUa_GetEndpointsRequest>(&OpcUa_GetEndpointsRequest_EncodeableType, 2)),
              OpcUa_Good);
    EXPECT_TRUE(events.empty());
    ASSERT_EQ(secure.fake.bodies.size(), 2u);
    Message fault(secure.fake.bodies[1]);
    ASSERT_EQ(fault.typeId(), 395u);
    EXPECT_EQ(fault.as<OpcUa_ServiceFault>()->ResponseHeader.ServiceResult, OpcUa_BadNotImplemented);
}

/* Every undecodable request is reported. One whose type id names no known
 * type is answered with a ServiceFault BadServiceUnsupported; one of a
 * served type whose request header decodes, with a ServiceFault for its
 * request handle (BadDecodingError, or the limit's own status): the channel
 * stays. Without a header that decodes the request is refused (the channel
 * closes). */
TEST_F(Endpoint, AnUndecodableRequestIsReportedAsDecoderError)
{
    ASSERT_EQ(open("opc.tcp://127.0.0.1:4840"), OpcUa_Good);
    const Bytes read = Request<OpcUa_ReadRequest>(&OpcUa_ReadRequest_EncodeableType, 1);
    /* a Read of 2^30 nodes that holds none of them */
    Bytes huge = Request<OpcUa_ReadRequest>(&OpcUa_ReadRequest_EncodeableType, 12);
    huge[huge.size() - 1] = 0x40;
    struct Case {
        const char* name;
        Bytes body;
        bool answered;
        OpcUa_StatusCode fault;
        OpcUa_UInt32 handle;
    };
    const std::vector<Case> cases = {
        /* not answered: the status the channel ends with */
        {"truncated in its header", Bytes(read.begin(), read.begin() + 20), false, OpcUa_BadDecodingError, 0},
        {"unknown type", {0x01, 0x00, 0x39, 0x30, 0, 0, 0, 0}, true, OpcUa_BadServiceUnsupported, 0},
        {"empty", {}, false, OpcUa_BadDecodingError, 0},
        {"a string as type", {0x03, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 'x'}, true, OpcUa_BadServiceUnsupported, 0},
        {"a Call argument of a type that may not stand there", EndpointTest::CallWithAVariantScalarOfTypeVariant(11), true,
         OpcUa_BadDecodingError, 11},
        {"truncated after its header", Bytes(read.begin(), read.end() - 4), true, OpcUa_BadDecodingError, 1},
        {"a count beyond the limits", huge, true, OpcUa_BadEncodingLimitsExceeded, 12},
    };
    int answers = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        const OpcUa_StatusCode status = secure.fake.request(c.body);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].event, eOpcUa_Endpoint_Event_DecoderError);
        EXPECT_TRUE(OpcUa_IsBad(events[0].status));
        EXPECT_EQ(events[0].channelId, 0u);
        EXPECT_EQ(events[0].certificate, nullptr);
        if (!c.answered) {
            /* the decoder's own status (how it ran dry) stays in the event */
            EXPECT_EQ(status, c.fault);
            continue;
        }
        EXPECT_EQ(status, OpcUa_Good);
        ++answers;
        ASSERT_EQ(secure.fake.bodies.size(), static_cast<size_t>(answers));
        Message fault(secure.fake.bodies.back());
        ASSERT_EQ(fault.typeId(), 395u);
        EXPECT_EQ(fault.as<OpcUa_ServiceFault>()->ResponseHeader.ServiceResult, c.fault);
        EXPECT_EQ(fault.as<OpcUa_ServiceFault>()->ResponseHeader.RequestHandle, c.handle);
    }
    EXPECT_EQ(secure.fake.begins, answers);
}

std::atomic<uint64_t> g_gateTick{0};

/* The records of requests that do not decode or ask for what is not served
 * pass the gate of the peer's address (the channel's peer text, whatever
 * its port): of a stream of them on one channel, the first few of the
 * interval are logged; another address has its own count; the first after
 * the interval brings one summary naming the address. */
TEST_F(Endpoint, RecordsOfUndecodableRequestsPassTheGateOfThePeersAddress)
{
    const OpcUa_ServiceType* onlyGetEndpoints[] = {&OpcUa_GetEndpoints_ServiceType, nullptr};
    OpcUa_Endpoint_Delete(&endpoint);
    ASSERT_EQ(OpcUa_Endpoint_Create(&endpoint, 1, onlyGetEndpoints), OpcUa_Good);
    ASSERT_EQ(open("opc.tcp://127.0.0.1:4840"), OpcUa_Good);
    g_gateTick = 30000;
    NaltoUtil::Timer::setTickSource([] { return g_gateTick.load(); });
    NaltoUtil::PeerRecordGates::setLimits(3, 1000);
    const Bytes read = Request<OpcUa_ReadRequest>(&OpcUa_ReadRequest_EncodeableType, 1);
    const Bytes served = Request<OpcUa_GetEndpointsRequest>(&OpcUa_GetEndpointsRequest_EncodeableType, 5);
    const struct {
        const char* name;
        Bytes body;
        const char* line;   /* the start of the request's record */
        const char* kind;
    } cases[] = {
        {"a body that does not decode", Bytes(served.begin(), served.end() - 2),
         "Request refused: the body of a GetEndpointsRequest",
         "requests that do not decode"},
        {"a start that does not decode", Bytes(served.begin(), served.begin() + 20),
         "Request refused: the message ends inside",
         "requests that do not decode"},
        {"a type not served", read, "Request refused: a ReadRequest is not served here", "requests for services not served"},
        {"a type not known", {0x01, 0x00, 0x39, 0x30, 0, 0, 0, 0}, "Request refused: its type is not known",
         "requests for services not served"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto records = [&c](LogCapture& log) {
            size_t n = 0;
            for (const CapturedRecord& r : log.records()) {
                n += r.message.rfind(c.line, 0) == 0 && r.level == NaltoUtil::TraceLevel::Warning ? 1 : 0;
            }
            return n;
        };
        g_gateTick += 5000;
        LogCapture log;
        secure.fake.peer = "opc.tcp://198.51.100.9:40001";
        for (int i = 0; i < 20; ++i) {
            secure.fake.request(c.body);
        }
        EXPECT_EQ(records(log), 3u);
        secure.fake.peer = "opc.tcp://198.51.100.10:40001";
        for (int i = 0; i < 5; ++i) {
            secure.fake.request(c.body);
        }
        EXPECT_EQ(records(log), 6u) << "another address counts apart";
        g_gateTick += 1000;
        log.clear();
        secure.fake.peer = "opc.tcp://198.51.100.9:40002";
        secure.fake.request(c.body);
        EXPECT_EQ(records(log), 1u);
        size_t summaries = 0;
        for (const CapturedRecord& r : log.records()) {
            summaries += r.message == std::string("17 more like this (") + c.kind +
                                          ") from 198.51.100.9 were not logged in 1000 ms (PeerRecordLimits)";
        }
        EXPECT_EQ(summaries, 1u);
    }
    NaltoUtil::Timer::setTickSource(nullptr);
    NaltoUtil::PeerRecordGates::setLimits(NaltoUtil::PeerRecordGates::cDefaultCount,
                                          NaltoUtil::PeerRecordGates::cDefaultIntervalMs);
}

TEST_F(Endpoint, RequestsNeedAnOpenEndpointAConnectionAndAStream)
{
    ASSERT_EQ(open("opc.tcp://127.0.0.1:4840"), OpcUa_Good);
    Bytes read = Request<OpcUa_ReadRequest>(&OpcUa_ReadRequest_EncodeableType, 1);
    OpcUa_InputStream* stream = nullptr;
    ASSERT_EQ(OpcUa_MemoryStream_CreateReadable(read.data(), (OpcUa_UInt32)read.size(), &stream), OpcUa_Good);
    int connection = 0;
    EXPECT_EQ(OpcUa_Endpoint_OnNotify(&secure.fake.generic, endpoint, OpcUa_ListenerEvent_Request, nullptr, &stream,
                                      OpcUa_Good),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_Endpoint_OnNotify(&secure.fake.generic, endpoint, OpcUa_ListenerEvent_Request, &connection,
                                      nullptr, OpcUa_Good),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_Endpoint_OnNotify(nullptr, endpoint, OpcUa_ListenerEvent_Request, &connection, &stream,
                                      OpcUa_Good),
              OpcUa_BadInvalidArgument);
    for (OpcUa_ListenerEvent other : {OpcUa_ListenerEvent_Opened, OpcUa_ListenerEvent_Closed,
                                      OpcUa_ListenerEvent_RequestAbort, OpcUa_ListenerEvent_UnexpectedEvent}) {
        EXPECT_EQ(OpcUa_Endpoint_OnNotify(&secure.fake.generic, endpoint, other, &connection, &stream, OpcUa_Bad),
                  OpcUa_Good);
    }
    OpcUa_Stream_Delete(&stream);
    EXPECT_EQ(secure.fake.begins, 0);

    /* a failing channel id lookup ends the request */
    secure.fake.channelIdAnswer = OpcUa_BadSecureChannelIdInvalid;
    EXPECT_EQ(secure.fake.request(read), OpcUa_BadSecureChannelIdInvalid);
    secure.fake.channelIdAnswer = OpcUa_Good;
    /* so does a listener that cannot begin the response */
    secure.fake.beginAnswer = OpcUa_BadInvalidState;
    EXPECT_EQ(secure.fake.request(read), OpcUa_BadInvalidState);
    secure.fake.beginAnswer = OpcUa_Good;
    EXPECT_TRUE(secure.fake.ends.empty());

    ASSERT_EQ(OpcUa_Endpoint_Close(endpoint), OpcUa_Good);
    EXPECT_EQ(secure.fake.request(read), OpcUa_BadShutdown);
    EXPECT_TRUE(secure.fake.ends.empty());
}

/* A begin function that keeps the request context for the test. */
OpcUa_Handle g_kept = nullptr;
OpcUa_StatusCode KeepContext(OpcUa_Endpoint*, OpcUa_Handle context, OpcUa_Void**, OpcUa_EncodeableType*)
{
    g_kept = context;
    return OpcUa_Good;
}

class EndSend : public Endpoint
{
protected:
    void SetUp() override
    {
        Endpoint::SetUp();
        ASSERT_EQ(OpcUa_Endpoint_UpdateServiceFunctions(endpoint, 629, KeepContext, nullptr), OpcUa_Good);
        ASSERT_EQ(open("opc.tcp://127.0.0.1:4840"), OpcUa_Good);
        secure.fake.channelId = 12;
        g_kept = nullptr;
        ASSERT_EQ(secure.fake.request(Request<OpcUa_ReadRequest>(&OpcUa_ReadRequest_EncodeableType, 8)), OpcUa_Good);
        ASSERT_NE(g_kept, nullptr);
        ASSERT_EQ(OpcUa_Endpoint_BeginSendResponse(endpoint, g_kept, &response, &responseType), OpcUa_Good);
        ASSERT_EQ(responseType, &OpcUa_ReadResponse_EncodeableType);
    }
    void TearDown() override
    {
        if (g_kept != nullptr) {
            EXPECT_EQ(OpcUa_Endpoint_CancelSendResponse(endpoint, OpcUa_Good, nullptr, &g_kept), OpcUa_Good);
        }
        OpcUa_EncodeableObject_Delete(responseType, &response);
        Endpoint::TearDown();
    }

    /* Makes every write to the response stream fail with the status. */
    void failWrites(OpcUa_StatusCode status)
    {
        static OpcUa_StatusCode s_failure;
        s_failure = status;
        OpcUa_OutputStream* stream = static_cast<OpcUa_Endpoint_RequestContext*>(g_kept)->pOutputStream;
        stream->Write = [](OpcUa_OutputStream*, OpcUa_Byte*, OpcUa_UInt32) -> OpcUa_StatusCode { return s_failure; };
    }

    OpcUa_Void* response = nullptr;
    OpcUa_EncodeableType* responseType = nullptr;
};

TEST_F(EndSend, AGoodStatusEncodesAndSendsTheResponse)
{
    OpcUa_UInt32 id = 0;
    EXPECT_EQ(OpcUa_Endpoint_GetMessageSecureChannelId(endpoint, g_kept, &id), OpcUa_Good);
    EXPECT_EQ(id, 12u);
    // Callers hand an empty record: the listener attaches its text to it.
    OpcUa_Endpoint_SecurityPolicyConfiguration policy;
    std::memset(&policy, 0, sizeof(policy));
    EXPECT_EQ(OpcUa_Endpoint_GetMessageSecureChannelSecurityPolicy(endpoint, g_kept, &policy), OpcUa_Good);
    EXPECT_STREQ(OpcUa_String_GetRawString(&policy.sSecurityPolicyUri),
                 "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256");
    EXPECT_EQ(policy.uMessageSecurityModes, 4);
    OpcUa_String peer;
    OpcUa_String_Initialize(&peer);
    EXPECT_EQ(OpcUa_Endpoint_GetPeerInfo(endpoint, g_kept, &peer), OpcUa_Good);
    EXPECT_STREQ(OpcUa_String_GetRawString(&peer), "opc.tcp://127.0.0.1:4711");
    OpcUa_String_Clear(&peer);

    static_cast<OpcUa_ReadResponse*>(response)->ResponseHeader.RequestHandle = 8;
    EXPECT_EQ(OpcUa_Endpoint_EndSendResponse(endpoint, &g_kept, OpcUa_Good, response, responseType), OpcUa_Good);
    EXPECT_EQ(g_kept, nullptr);
    ASSERT_EQ(secure.fake.ends.size(), 1u);
    Message sent(secure.fake.bodies[0]);
    ASSERT_EQ(sent.typeId(), 632u);
    EXPECT_EQ(sent.as<OpcUa_ReadResponse>()->ResponseHeader.RequestHandle, 8u);
}

/* The listener hears of a channel's sessions from the server's notes alone:
 * a session's answers (whose session may live on or move) tell it nothing,
 * a note is passed on with its channel and sense. */
TEST_F(EndSend, OnlyTheServersNotesTellTheListenerAboutTheChannelsSessions)
{
    const OpcUa_EncodeableType* answers[] = {&OpcUa_ActivateSessionResponse_EncodeableType,
                                             &OpcUa_CloseSessionResponse_EncodeableType};
    for (const OpcUa_EncodeableType* type : answers) {
        SCOPED_TRACE(type->TypeName);
        if (g_kept == nullptr) {
            ASSERT_EQ(secure.fake.request(Request<OpcUa_ReadRequest>(&OpcUa_ReadRequest_EncodeableType, 8)),
                      OpcUa_Good);
        }
        OpcUa_Void* answer = nullptr;
        ASSERT_EQ(OpcUa_EncodeableObject_Create(const_cast<OpcUa_EncodeableType*>(type), &answer), OpcUa_Good);
        EXPECT_EQ(OpcUa_Endpoint_EndSendResponse(endpoint, &g_kept, OpcUa_Good, answer,
                                                 const_cast<OpcUa_EncodeableType*>(type)),
                  OpcUa_Good);
        OpcUa_EncodeableObject_Delete(const_cast<OpcUa_EncodeableType*>(type), &answer);
    }
    EXPECT_TRUE(secure.fake.sessionNotes.empty());
    EXPECT_EQ(OpcUa_Endpoint_NoteChannelSession(endpoint, 12, OpcUa_True), OpcUa_Good);
    EXPECT_EQ(OpcUa_Endpoint_NoteChannelSession(endpoint, 13, OpcUa_False), OpcUa_Good);
    const std::vector<std::pair<OpcUa_UInt32, bool>> expected = {{12u, true}, {13u, false}};
    EXPECT_EQ(secure.fake.sessionNotes, expected);
    EXPECT_EQ(OpcUa_Endpoint_NoteChannelSession(nullptr, 12, OpcUa_True), OpcUa_BadInvalidArgument);
}

/* The measured size of a response is the body that goes out: its type id
 * and its fields, for an empty record and for one with results. */
TEST_F(EndSend, TheResponseSizeIsTheBodySent)
{
    OpcUa_UInt32 size = 0;
    EXPECT_EQ(OpcUa_Endpoint_GetResponseSize(endpoint, response, responseType, &size), OpcUa_Good);
    OpcUa_ReadResponse* read = static_cast<OpcUa_ReadResponse*>(response);
    const OpcUa_UInt32 empty = size;
    read->Results = static_cast<OpcUa_DataValue*>(OpcUa_Memory_Alloc(3 * sizeof(OpcUa_DataValue)));
    for (int i = 0; i < 3; ++i)
    {
        OpcUa_DataValue_Initialize(&read->Results[i]);
        read->Results[i].Value.Datatype = OpcUaType_Int32;
        read->Results[i].Value.Value.Int32 = i;
    }
    read->NoOfResults = 3;
    EXPECT_EQ(OpcUa_Endpoint_GetResponseSize(endpoint, response, responseType, &size), OpcUa_Good);
    EXPECT_EQ(size, empty + 3 * 6); /* a mask, a type byte and four value bytes each */
    EXPECT_TRUE(secure.fake.ends.empty()); /* measuring sends nothing */
    EXPECT_EQ(OpcUa_Endpoint_EndSendResponse(endpoint, &g_kept, OpcUa_Good, response, responseType), OpcUa_Good);
    ASSERT_EQ(secure.fake.bodies.size(), 1u);
    EXPECT_EQ(secure.fake.bodies[0].size(), size);
    EXPECT_EQ(OpcUa_Endpoint_GetResponseSize(endpoint, nullptr, responseType, &size), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_Endpoint_GetResponseSize(endpoint, response, nullptr, &size), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_Endpoint_GetResponseSize(endpoint, response, responseType, nullptr), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_Endpoint_GetResponseSize(nullptr, response, responseType, &size), OpcUa_BadInvalidArgument);
}

TEST_F(EndSend, ABadStatusOnlyAbortsAndAnswersGood)
{
    EXPECT_EQ(OpcUa_Endpoint_EndSendResponse(endpoint, &g_kept, OpcUa_BadTimeout, response, responseType),
              OpcUa_Good);
    EXPECT_EQ(g_kept, nullptr);
    EXPECT_TRUE(secure.fake.ends.empty());
    ASSERT_EQ(secure.fake.aborts.size(), 1u);
    EXPECT_EQ(secure.fake.aborts[0], OpcUa_BadTimeout);
}

TEST_F(EndSend, AnUncertainStatusEndsWithoutEncoding)
{
    EXPECT_EQ(OpcUa_Endpoint_EndSendResponse(endpoint, &g_kept, OpcUa_UncertainNoCommunicationLastUsableValue,
                                             response, responseType),
              OpcUa_Good);
    EXPECT_EQ(g_kept, nullptr);
    ASSERT_EQ(secure.fake.ends.size(), 1u);
    EXPECT_EQ(secure.fake.ends[0], OpcUa_UncertainNoCommunicationLastUsableValue);
    EXPECT_TRUE(secure.fake.bodies[0].empty());
}

TEST_F(EndSend, AfterCloseTheContextIsLeftToTheCaller)
{
    ASSERT_EQ(OpcUa_Endpoint_Close(endpoint), OpcUa_Good);
    OpcUa_Handle kept = g_kept;
    EXPECT_EQ(OpcUa_Endpoint_EndSendResponse(endpoint, &g_kept, OpcUa_Good, response, responseType),
              OpcUa_BadInvalidState);
    EXPECT_EQ(g_kept, kept);
    EXPECT_TRUE(secure.fake.ends.empty());
    /* the caller cancels it (TearDown) */
}

TEST_F(EndSend, MissingPiecesCancelTheResponse)
{
    EXPECT_EQ(OpcUa_Endpoint_EndSendResponse(endpoint, &g_kept, OpcUa_Good, nullptr, responseType),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(g_kept, nullptr);
    EXPECT_TRUE(secure.fake.ends.empty());
    ASSERT_EQ(secure.fake.aborts.size(), 1u);
    EXPECT_EQ(secure.fake.aborts[0], OpcUa_Good);
    OpcUa_Handle none = nullptr;
    EXPECT_EQ(OpcUa_Endpoint_EndSendResponse(endpoint, &none, OpcUa_Good, response, responseType),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_Endpoint_EndSendResponse(endpoint, nullptr, OpcUa_Good, response, responseType),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_Endpoint_CancelSendResponse(endpoint, OpcUa_Good, nullptr, &none), OpcUa_BadInvalidArgument);
}

TEST_F(EndSend, CommunicationFailuresCancelOtherEncodingFailuresGoToTheListener)
{
    struct Case {
        OpcUa_StatusCode failure;
        bool listenerHears;
    };
    const Case cases[] = {{OpcUa_BadCommunicationError, false}, {OpcUa_BadNoCommunication, false},
                          {OpcUa_BadDisconnect, false}, {OpcUa_BadEncodingLimitsExceeded, true}};
    bool first = true;
    for (const Case& c : cases) {
        if (!first) {
            ASSERT_EQ(secure.fake.request(Request<OpcUa_ReadRequest>(&OpcUa_ReadRequest_EncodeableType, 9)),
                      OpcUa_Good);
        }
        first = false;
        secure.fake.ends.clear();
        secure.fake.aborts.clear();
        failWrites(c.failure);
        const OpcUa_StatusCode status =
            OpcUa_Endpoint_EndSendResponse(endpoint, &g_kept, OpcUa_Good, response, responseType);
        EXPECT_EQ(g_kept, nullptr) << std::hex << c.failure;
        if (c.listenerHears) {
            /* the listener's answer (Good here) becomes the result */
            EXPECT_EQ(status, OpcUa_Good);
            ASSERT_EQ(secure.fake.ends.size(), 1u);
            EXPECT_EQ(secure.fake.ends[0], c.failure);
        } else {
            EXPECT_EQ(status, c.failure);
            EXPECT_TRUE(secure.fake.ends.empty());
            ASSERT_EQ(secure.fake.aborts.size(), 1u);
            EXPECT_EQ(secure.fake.aborts[0], OpcUa_Good);
        }
    }
}

/* Begin functions that look at the endpoint while it dispatches their
 * request: whether another thread can take its mutex then, and a close of
 * the endpoint from the service itself. */
int g_otherThreadTook = -1;
OpcUa_StatusCode g_closedFromService = OpcUa_BadInternalError;
OpcUa_StatusCode ProbeTheMutex(OpcUa_Endpoint* endpoint, OpcUa_Handle context, OpcUa_Void**, OpcUa_EncodeableType*)
{
    auto* mutex = static_cast<pthread_mutex_t*>(endpoint->Mutex);
    std::thread other([mutex] {
        g_otherThreadTook = pthread_mutex_trylock(mutex);
        if (g_otherThreadTook == 0) {
            pthread_mutex_unlock(mutex);
        }
    });
    other.join();
    g_kept = context;
    return OpcUa_Good;
}
OpcUa_StatusCode CloseFromTheService(OpcUa_Endpoint* endpoint, OpcUa_Handle context, OpcUa_Void**,
                                     OpcUa_EncodeableType*)
{
    g_closedFromService = OpcUa_Endpoint_Close(endpoint);
    g_kept = context;
    return OpcUa_Good;
}

/* The service runs without the endpoint's mutex: a service that waits for
 * the application's locks (a session's creation behind a long address
 * space change) held up the requests of every other connection, whose
 * clients timed out. A service may still close its own endpoint. */
TEST_F(Endpoint, TheServiceRunsWithoutTheEndpointMutex)
{
    ASSERT_EQ(OpcUa_Endpoint_UpdateServiceFunctions(endpoint, 629, ProbeTheMutex, nullptr), OpcUa_Good);
    ASSERT_EQ(open("opc.tcp://127.0.0.1:4840"), OpcUa_Good);
    g_kept = nullptr;
    g_otherThreadTook = -1;
    ASSERT_EQ(secure.fake.request(Request<OpcUa_ReadRequest>(&OpcUa_ReadRequest_EncodeableType, 1)), OpcUa_Good);
    ASSERT_NE(g_kept, nullptr);
    EXPECT_EQ(g_otherThreadTook, 0);
    EXPECT_EQ(OpcUa_Endpoint_CancelSendResponse(endpoint, OpcUa_Good, nullptr, &g_kept), OpcUa_Good);

    ASSERT_EQ(OpcUa_Endpoint_UpdateServiceFunctions(endpoint, 629, CloseFromTheService, nullptr), OpcUa_Good);
    g_closedFromService = OpcUa_BadInternalError;
    ASSERT_EQ(secure.fake.request(Request<OpcUa_ReadRequest>(&OpcUa_ReadRequest_EncodeableType, 2)), OpcUa_Good);
    EXPECT_EQ(g_closedFromService, OpcUa_Good);
    EXPECT_EQ(endpoint->State, (OpcUa_UInt32)OPCUA_ENDPOINT_STATE_CLOSED);
    EXPECT_EQ(endpoint->RequestsInside, 0u);
    /* the closed endpoint leaves the context to its holder */
    EXPECT_EQ(OpcUa_Endpoint_CancelSendResponse(endpoint, OpcUa_Good, nullptr, &g_kept), OpcUa_Good);
    EXPECT_EQ(secure.fake.request(Request<OpcUa_ReadRequest>(&OpcUa_ReadRequest_EncodeableType, 3)),
              OpcUa_BadShutdown);
}

/* An ended request's context serves the next request instead of a new
 * allocation; one context is kept at most, so two open requests still have
 * two. */
TEST_F(Endpoint, AnEndedRequestsContextServesTheNextRequest)
{
    ASSERT_EQ(OpcUa_Endpoint_UpdateServiceFunctions(endpoint, 629, KeepContext, nullptr), OpcUa_Good);
    ASSERT_EQ(open("opc.tcp://127.0.0.1:4840"), OpcUa_Good);
    const Bytes bytes = Request<OpcUa_ReadRequest>(&OpcUa_ReadRequest_EncodeableType, 1);
    g_kept = nullptr;
    ASSERT_EQ(secure.fake.request(bytes), OpcUa_Good);
    OpcUa_Handle first = g_kept;
    ASSERT_NE(first, nullptr);
    const OpcUa_Handle firstAddress = first;
    EXPECT_EQ(OpcUa_Endpoint_CancelSendResponse(endpoint, OpcUa_Good, nullptr, &first), OpcUa_Good);

    g_kept = nullptr;
    ASSERT_EQ(secure.fake.request(bytes), OpcUa_Good);
    OpcUa_Handle second = g_kept;
    EXPECT_EQ(second, firstAddress);
    /* reused, yet filled afresh: a new stream, its service found again */
    auto* context = static_cast<OpcUa_Endpoint_RequestContext*>(second);
    EXPECT_NE(context->pOutputStream, nullptr);
    EXPECT_EQ(context->ServiceType.RequestTypeId, 629u);

    g_kept = nullptr;
    ASSERT_EQ(secure.fake.request(bytes), OpcUa_Good);
    OpcUa_Handle third = g_kept;
    ASSERT_NE(third, nullptr);
    EXPECT_NE(third, second);
    /* both go back; the second finds the slot taken and is freed (ASan
     * reports a leak or a double free otherwise) */
    EXPECT_EQ(OpcUa_Endpoint_CancelSendResponse(endpoint, OpcUa_Good, nullptr, &second), OpcUa_Good);
    EXPECT_EQ(OpcUa_Endpoint_CancelSendResponse(endpoint, OpcUa_Good, nullptr, &third), OpcUa_Good);
}

/* Contexts handed from the dispatching threads to an answering thread. */
std::mutex g_handedLock;
std::vector<OpcUa_Handle> g_handed;
OpcUa_StatusCode HandOver(OpcUa_Endpoint*, OpcUa_Handle context, OpcUa_Void**, OpcUa_EncodeableType*)
{
    std::lock_guard<std::mutex> guard(g_handedLock);
    g_handed.push_back(context);
    return OpcUa_Good;
}

/* The kept context is put back by whichever thread ends a request and taken
 * by whichever thread receives the next one, with no lock between them:
 * two threads receive requests while a third ends them. With the slot read
 * and written plainly, ThreadSanitizer reports the race; a context owned
 * twice shows as a double free or a use after free under ASan. */
TEST_F(Endpoint, ContextsEndedOnAnotherThreadAreKeptAndTakenSafely)
{
    ASSERT_EQ(OpcUa_Endpoint_UpdateServiceFunctions(endpoint, 629, HandOver, nullptr), OpcUa_Good);
    ASSERT_EQ(open("opc.tcp://127.0.0.1:4840"), OpcUa_Good);
    g_handed.clear();
    const int ended = ReceiveOnTwoThreadsWhileAnswering([this] {
        std::vector<OpcUa_Handle> batch;
        {
            std::lock_guard<std::mutex> guard(g_handedLock);
            batch.swap(g_handed);
        }
        for (OpcUa_Handle context : batch) {
            EXPECT_EQ(OpcUa_Endpoint_CancelSendResponse(endpoint, OpcUa_Good, nullptr, &context), OpcUa_Good);
        }
        return static_cast<int>(batch.size());
    });
    EXPECT_EQ(ended, 2 * kRequestsPerReceiver);
}

/* A response record given back is kept for the endpoint's next response,
 * made empty again; one given back while the slots are taken is freed, and
 * a kept record too small for the next response's type is not reused (ASan
 * reports a leak, a double free or an overflow otherwise). */
TEST_F(Endpoint, AResponseRecordGivenBackServesTheNextResponse)
{
    ASSERT_EQ(OpcUa_Endpoint_UpdateServiceFunctions(endpoint, 629, KeepContext, nullptr), OpcUa_Good);
    ASSERT_EQ(open("opc.tcp://127.0.0.1:4840"), OpcUa_Good);
    const Bytes bytes = Request<OpcUa_ReadRequest>(&OpcUa_ReadRequest_EncodeableType, 1);
    auto begin = [&](OpcUa_Handle& context, OpcUa_Void*& response) {
        g_kept = nullptr;
        ASSERT_EQ(secure.fake.request(bytes), OpcUa_Good);
        context = g_kept;
        ASSERT_NE(context, nullptr);
        OpcUa_EncodeableType* type = nullptr;
        ASSERT_EQ(OpcUa_Endpoint_BeginSendResponse(endpoint, context, &response, &type), OpcUa_Good);
        ASSERT_EQ(type, &OpcUa_ReadResponse_EncodeableType);
    };
    OpcUa_Handle context = nullptr;
    OpcUa_Void* first = nullptr;
    begin(context, first);
    /* filled as a service fills it: what the record owns goes with it */
    auto* read = static_cast<OpcUa_ReadResponse*>(first);
    read->ResponseHeader.RequestHandle = 77;
    read->Results = static_cast<OpcUa_DataValue*>(OpcUa_Memory_Alloc(2 * sizeof(OpcUa_DataValue)));
    ASSERT_NE(read->Results, nullptr);
    read->NoOfResults = 2;
    for (int i = 0; i < 2; ++i) {
        OpcUa_DataValue_Initialize(&read->Results[i]);
    }
    read->Results[0].Value.Datatype = OpcUaType_String;
    OpcUa_String_AttachCopy(&read->Results[0].Value.Value.String, "kept");
    const OpcUa_Void* firstAddress = first;
    OpcUa_Endpoint_DeleteResponse(endpoint, &OpcUa_ReadResponse_EncodeableType, &first);
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(OpcUa_Endpoint_CancelSendResponse(endpoint, OpcUa_Good, nullptr, &context), OpcUa_Good);

    OpcUa_Void* second = nullptr;
    begin(context, second);
    EXPECT_EQ(second, firstAddress);
    OpcUa_ReadResponse empty;
    std::memset(&empty, 0, sizeof(empty));  // as the record, its padding too
    OpcUa_ReadResponse_Initialize(&empty);
    EXPECT_EQ(std::memcmp(second, &empty, sizeof(empty)), 0) << "the kept record starts empty";
    OpcUa_Void* third = nullptr;
    OpcUa_Handle other = nullptr;
    begin(other, third);
    EXPECT_NE(third, second);
    OpcUa_Endpoint_DeleteResponse(endpoint, &OpcUa_ReadResponse_EncodeableType, &second);
    OpcUa_Endpoint_DeleteResponse(endpoint, &OpcUa_ReadResponse_EncodeableType, &third);
    EXPECT_EQ(OpcUa_Endpoint_CancelSendResponse(endpoint, OpcUa_Good, nullptr, &context), OpcUa_Good);
    EXPECT_EQ(OpcUa_Endpoint_CancelSendResponse(endpoint, OpcUa_Good, nullptr, &other), OpcUa_Good);

    /* a fault is smaller than a Read's response: once kept, the next Read
     * response does not fit in it */
    static_assert(sizeof(OpcUa_ServiceFault) < sizeof(OpcUa_ReadResponse), "the fault is the smaller record");
    OpcUa_Void* fault = nullptr;
    ASSERT_EQ(OpcUa_EncodeableObject_Create(&OpcUa_ServiceFault_EncodeableType, &fault), OpcUa_Good);
    OpcUa_Void* kept = nullptr;
    begin(other, kept);  // empties the slot
    OpcUa_Endpoint_DeleteResponse(endpoint, &OpcUa_ServiceFault_EncodeableType, &fault);
    OpcUa_Void* fourth = nullptr;
    begin(context, fourth);
    static_cast<OpcUa_ReadResponse*>(fourth)->NoOfDiagnosticInfos = 0;  // its last field is there to write
    OpcUa_Endpoint_DeleteResponse(endpoint, &OpcUa_ReadResponse_EncodeableType, &fourth);
    OpcUa_Endpoint_DeleteResponse(endpoint, &OpcUa_ReadResponse_EncodeableType, &kept);
    EXPECT_EQ(OpcUa_Endpoint_CancelSendResponse(endpoint, OpcUa_Good, nullptr, &context), OpcUa_Good);
    EXPECT_EQ(OpcUa_Endpoint_CancelSendResponse(endpoint, OpcUa_Good, nullptr, &other), OpcUa_Good);

    /* without an endpoint the record is only freed */
    OpcUa_Void* alone = nullptr;
    ASSERT_EQ(OpcUa_EncodeableObject_Create(&OpcUa_ReadResponse_EncodeableType, &alone), OpcUa_Good);
    OpcUa_Endpoint_DeleteResponse(nullptr, &OpcUa_ReadResponse_EncodeableType, &alone);
    EXPECT_EQ(alone, nullptr);
    OpcUa_Endpoint_DeleteResponse(endpoint, &OpcUa_ReadResponse_EncodeableType, nullptr);
    OpcUa_Endpoint_DeleteResponse(endpoint, &OpcUa_ReadResponse_EncodeableType, &alone);
}

/* Freeing the kept records empties every slot: the next request and response
 * make their records anew and work as before, a second call frees nothing
 * more, and the endpoint's deletion frees nothing twice (ASan reports a
 * double free or a leak otherwise). */
TEST_F(Endpoint, FreeingTheKeptRecordsLeavesTheEndpointServing)
{
    ASSERT_EQ(OpcUa_Endpoint_UpdateServiceFunctions(endpoint, 629, KeepContext, nullptr), OpcUa_Good);
    ASSERT_EQ(open("opc.tcp://127.0.0.1:4840"), OpcUa_Good);
    const Bytes bytes = Request<OpcUa_ReadRequest>(&OpcUa_ReadRequest_EncodeableType, 1);
    /* compared under ASan only, but set in every build */
    [[maybe_unused]] const OpcUa_Void* keptContext = nullptr;
    [[maybe_unused]] const OpcUa_Void* keptResponse = nullptr;
    for (int round = 0; round < 2; ++round) {
        g_kept = nullptr;
        ASSERT_EQ(secure.fake.request(bytes), OpcUa_Good);
        OpcUa_Handle context = g_kept;
        ASSERT_NE(context, nullptr);
        OpcUa_Void* response = nullptr;
        OpcUa_EncodeableType* type = nullptr;
        ASSERT_EQ(OpcUa_Endpoint_BeginSendResponse(endpoint, context, &response, &type), OpcUa_Good);
        ASSERT_EQ(type, &OpcUa_ReadResponse_EncodeableType);
#if defined(__SANITIZE_ADDRESS__)
        /* freed blocks stay in ASan's quarantine: a kept one would come back */
        EXPECT_NE(static_cast<const OpcUa_Void*>(context), keptContext);
        EXPECT_NE(static_cast<const OpcUa_Void*>(response), keptResponse);
#endif
        keptContext = context;
        keptResponse = response;
        OpcUa_Endpoint_DeleteResponse(endpoint, &OpcUa_ReadResponse_EncodeableType, &response);
        EXPECT_EQ(OpcUa_Endpoint_CancelSendResponse(endpoint, OpcUa_Good, nullptr, &context), OpcUa_Good);
        OpcUa_Endpoint_FreeKeptRecords(endpoint);
        OpcUa_Endpoint_FreeKeptRecords(endpoint);
    }
    OpcUa_Endpoint_FreeKeptRecords(nullptr);
}

/* Kept records serve responses of different sizes in turn (a client's
 * Writes, Reads and Publishes): each response takes the smallest kept record
 * that fits it, so the larger one stays for the larger response; a record
 * too small stays kept for a smaller one, and a record given back while
 * every slot holds one is freed (ASan reports a leak, a double free or an
 * overflow where it goes wrong). */
TEST_F(Endpoint, ResponsesOfSeveralSizesEachTakeTheSmallestKeptRecordThatFits)
{
    static_assert(sizeof(OpcUa_ServiceFault) < sizeof(OpcUa_ReadResponse), "the fault is the smaller record");
    static_assert(sizeof(OpcUa_ReadResponse) < sizeof(OpcUa_PublishResponse), "a Publish's is the larger record");
    ASSERT_EQ(OpcUa_Endpoint_UpdateServiceFunctions(endpoint, 629, KeepContext, nullptr), OpcUa_Good);
    ASSERT_EQ(open("opc.tcp://127.0.0.1:4840"), OpcUa_Good);
    const Bytes bytes = Request<OpcUa_ReadRequest>(&OpcUa_ReadRequest_EncodeableType, 1);
    std::vector<OpcUa_Handle> contexts;
    auto begin = [&]() -> OpcUa_Void* {
        g_kept = nullptr;
        EXPECT_EQ(secure.fake.request(bytes), OpcUa_Good);
        contexts.push_back(g_kept);
        OpcUa_Void* response = nullptr;
        OpcUa_EncodeableType* type = nullptr;
        EXPECT_EQ(OpcUa_Endpoint_BeginSendResponse(endpoint, g_kept, &response, &type), OpcUa_Good);
        EXPECT_EQ(type, &OpcUa_ReadResponse_EncodeableType);
        // Its last field is there to write.
        if (response != nullptr) static_cast<OpcUa_ReadResponse*>(response)->NoOfDiagnosticInfos = 0;
        return response;
    };
    auto giveBack = [&](OpcUa_EncodeableType* type) -> OpcUa_Void* {
        OpcUa_Void* record = nullptr;
        EXPECT_EQ(OpcUa_EncodeableObject_Create(type, &record), OpcUa_Good);
        OpcUa_Void* address = record;
        OpcUa_Endpoint_DeleteResponse(endpoint, type, &record);
        EXPECT_EQ(record, nullptr);
        return address;
    };
    const OpcUa_Void* larger = giveBack(&OpcUa_PublishResponse_EncodeableType);
    const OpcUa_Void* fitting = giveBack(&OpcUa_ReadResponse_EncodeableType);
    for (int turn = 0; turn < 3; ++turn) {
        OpcUa_Void* response = begin();
        EXPECT_EQ(response, fitting) << "turn " << turn;
        OpcUa_Endpoint_DeleteResponse(endpoint, &OpcUa_ReadResponse_EncodeableType, &response);
    }
    giveBack(&OpcUa_ServiceFault_EncodeableType);  // too small for a Read's response: no use for it below
    OpcUa_Void* first = begin();
    OpcUa_Void* second = begin();
    OpcUa_Void* third = begin();
    EXPECT_EQ(first, fitting);
    EXPECT_EQ(second, larger) << "the larger record serves when it is the one left";
    EXPECT_NE(third, fitting);
    EXPECT_NE(third, larger);
    // The fault's, the first's and the second's fill the slots: the third is freed.
    for (OpcUa_Void* response : {first, second, third})
        OpcUa_Endpoint_DeleteResponse(endpoint, &OpcUa_ReadResponse_EncodeableType, &response);
    // With only records too small kept, the next response is a new one.
    OpcUa_Void* small = nullptr;
    OpcUa_Void* taken = begin();
    OpcUa_Void* taken2 = begin();
    OpcUa_Void* fresh = nullptr;
    ASSERT_EQ(OpcUa_EncodeableObject_Create(&OpcUa_ServiceFault_EncodeableType, &small), OpcUa_Good);
    OpcUa_Endpoint_DeleteResponse(endpoint, &OpcUa_ServiceFault_EncodeableType, &small);
    fresh = begin();
    EXPECT_NE(fresh, taken);
    EXPECT_NE(fresh, taken2);
    for (OpcUa_Void* response : {taken, taken2, fresh})
        OpcUa_Endpoint_DeleteResponse(endpoint, &OpcUa_ReadResponse_EncodeableType, &response);
    for (OpcUa_Handle& context : contexts)
        EXPECT_EQ(OpcUa_Endpoint_CancelSendResponse(endpoint, OpcUa_Good, nullptr, &context), OpcUa_Good);
}

/* Requests whose service begins the response on the dispatching thread and
 * hands the request and its record to an answering thread. */
struct HandedResponse {
    OpcUa_Handle context;
    OpcUa_Void* response;
};
std::vector<HandedResponse> g_handedResponses;
OpcUa_StatusCode BeginAndHandOver(OpcUa_Endpoint* endpoint, OpcUa_Handle context, OpcUa_Void**,
                                  OpcUa_EncodeableType*)
{
    OpcUa_Void* response = nullptr;
    OpcUa_EncodeableType* type = nullptr;
    EXPECT_EQ(OpcUa_Endpoint_BeginSendResponse(endpoint, context, &response, &type), OpcUa_Good);
    EXPECT_EQ(type, &OpcUa_ReadResponse_EncodeableType);
    static_cast<OpcUa_ReadResponse*>(response)->ResponseHeader.RequestHandle = 5;  // the taker's write
    std::lock_guard<std::mutex> guard(g_handedLock);
    g_handedResponses.push_back({context, response});
    return OpcUa_Good;
}

/* The kept response record is taken by the threads that begin responses and
 * given back by the thread that ends them, with no lock between them. With
 * the slot read and written plainly, ThreadSanitizer reports the race; a
 * record owned twice shows as a double free or a use after free under ASan. */
TEST_F(Endpoint, ResponsesGivenBackOnAnotherThreadAreKeptAndTakenSafely)
{
    ASSERT_EQ(OpcUa_Endpoint_UpdateServiceFunctions(endpoint, 629, BeginAndHandOver, nullptr), OpcUa_Good);
    ASSERT_EQ(open("opc.tcp://127.0.0.1:4840"), OpcUa_Good);
    g_handedResponses.clear();
    const int ended = ReceiveOnTwoThreadsWhileAnswering([this] {
        std::vector<HandedResponse> batch;
        {
            std::lock_guard<std::mutex> guard(g_handedLock);
            batch.swap(g_handedResponses);
        }
        for (HandedResponse& handed : batch) {
            EXPECT_EQ(static_cast<OpcUa_ReadResponse*>(handed.response)->ResponseHeader.RequestHandle, 5u);
            OpcUa_Endpoint_DeleteResponse(endpoint, &OpcUa_ReadResponse_EncodeableType, &handed.response);
            EXPECT_EQ(OpcUa_Endpoint_CancelSendResponse(endpoint, OpcUa_Good, nullptr, &handed.context),
                      OpcUa_Good);
        }
        return static_cast<int>(batch.size());
    });
    EXPECT_EQ(ended, 2 * kRequestsPerReceiver);
}

/* What the record tests' services saw of their request: the record's
 * address and its request handle (the header starts every request). A
 * service set to take the record keeps it in g_takenRecord. */
OpcUa_Void* g_seenRecord = nullptr;
OpcUa_UInt32 g_seenHandle = 0;
bool g_takeRecord = false;
OpcUa_Void* g_takenRecord = nullptr;
OpcUa_StatusCode NoteRecordAndEnd(OpcUa_Endpoint* endpoint, OpcUa_Handle context, OpcUa_Void** request,
                                  OpcUa_EncodeableType*)
{
    g_seenRecord = *request;
    g_seenHandle = static_cast<OpcUa_RequestHeader*>(*request)->RequestHandle;
    if (g_takeRecord) {
        g_takenRecord = *request;
        *request = nullptr;
    }
    OpcUa_Handle own = context;
    EXPECT_EQ(OpcUa_Endpoint_CancelSendResponse(endpoint, OpcUa_Good, nullptr, &own), OpcUa_Good);
    return OpcUa_Good;
}

/* A decoded request's record is kept once its service's begin returned and
 * serves the next request's decoding, read afresh; a kept record too small
 * for the next request's type is freed and the new one kept after it; a
 * record the service took over is the service's to free. ASan reports a
 * leak, a double free or an overflow where the ownership goes wrong. */
TEST_F(Endpoint, ADecodedRequestsRecordServesTheNextRequest)
{
    static_assert(sizeof(OpcUa_WriteRequest) < sizeof(OpcUa_ReadRequest), "the Write's record is the smaller");
    ASSERT_EQ(OpcUa_Endpoint_UpdateServiceFunctions(endpoint, 629, NoteRecordAndEnd, nullptr), OpcUa_Good);
    ASSERT_EQ(OpcUa_Endpoint_UpdateServiceFunctions(endpoint, OpcUa_WriteRequest_EncodeableType.TypeId,
                                                    NoteRecordAndEnd, nullptr),
              OpcUa_Good);
    ASSERT_EQ(open("opc.tcp://127.0.0.1:4840"), OpcUa_Good);
    g_takeRecord = false;

    /* the first has an item with a text NodeId and a range: nothing of it
     * may show in the next */
    OpcUa_ReadRequest read;
    OpcUa_ReadRequest_Initialize(&read);
    read.RequestHeader.RequestHandle = 1;
    read.MaxAge = 250;
    OpcUa_ReadValueId item;
    OpcUa_ReadValueId_Initialize(&item);
    item.NodeId.IdentifierType = OpcUa_IdentifierType_String;
    item.NodeId.NamespaceIndex = 2;
    OpcUa_String_AttachReadOnly(&item.NodeId.Identifier.String, "Demo.Double");
    item.AttributeId = 13;
    OpcUa_String_AttachReadOnly(&item.IndexRange, "1:2");
    read.NoOfNodesToRead = 1;
    read.NodesToRead = &item;
    ASSERT_EQ(secure.fake.request(EndpointTest::EncodeMessage(&read, &OpcUa_ReadRequest_EncodeableType)),
              OpcUa_Good);
    OpcUa_Void* const first = g_seenRecord;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(g_seenHandle, 1u);

    ASSERT_EQ(OpcUa_Endpoint_UpdateServiceFunctions(
                  endpoint, 629,
                  [](OpcUa_Endpoint* e, OpcUa_Handle context, OpcUa_Void** request, OpcUa_EncodeableType* type) {
                      /* decoded afresh: no item, no age */
                      const auto* r = static_cast<const OpcUa_ReadRequest*>(*request);
                      EXPECT_EQ(r->NoOfNodesToRead, 0);
                      EXPECT_EQ(r->NodesToRead, nullptr);
                      EXPECT_EQ(r->MaxAge, 0.0);
                      return NoteRecordAndEnd(e, context, request, type);
                  },
                  nullptr),
              OpcUa_Good);
    ASSERT_EQ(secure.fake.request(Request<OpcUa_ReadRequest>(&OpcUa_ReadRequest_EncodeableType, 2)), OpcUa_Good);
    EXPECT_EQ(g_seenRecord, first) << "the kept record serves the next request";
    EXPECT_EQ(g_seenHandle, 2u);
    ASSERT_EQ(OpcUa_Endpoint_UpdateServiceFunctions(endpoint, 629, NoteRecordAndEnd, nullptr), OpcUa_Good);

    /* a smaller type fits; kept after it, the block is known by the Write's
     * size only and is too small for a Read: freed, and the Read's own
     * record (made while the small one is still held) kept next */
    ASSERT_EQ(secure.fake.request(Request<OpcUa_WriteRequest>(&OpcUa_WriteRequest_EncodeableType, 3)), OpcUa_Good);
    EXPECT_EQ(g_seenRecord, first);
    EXPECT_EQ(g_seenHandle, 3u);
    ASSERT_EQ(secure.fake.request(Request<OpcUa_ReadRequest>(&OpcUa_ReadRequest_EncodeableType, 4)), OpcUa_Good);
    OpcUa_Void* const second = g_seenRecord;
    EXPECT_NE(second, first);
    EXPECT_EQ(g_seenHandle, 4u);
    ASSERT_EQ(secure.fake.request(Request<OpcUa_ReadRequest>(&OpcUa_ReadRequest_EncodeableType, 5)), OpcUa_Good);
    EXPECT_EQ(g_seenRecord, second);

    /* a record the service takes over is not kept: the next request has a
     * record of its own, and the taken one is freed by its holder */
    g_takeRecord = true;
    ASSERT_EQ(secure.fake.request(Request<OpcUa_ReadRequest>(&OpcUa_ReadRequest_EncodeableType, 6)), OpcUa_Good);
    EXPECT_EQ(g_takenRecord, second);
    g_takeRecord = false;
    ASSERT_EQ(secure.fake.request(Request<OpcUa_ReadRequest>(&OpcUa_ReadRequest_EncodeableType, 7)), OpcUa_Good);
    OpcUa_Void* const third = g_seenRecord;
    EXPECT_NE(third, second);
    EXPECT_EQ(g_seenHandle, 7u);
    OpcUa_EncodeableObject_Delete(&OpcUa_ReadRequest_EncodeableType, &g_takenRecord);
    ASSERT_EQ(secure.fake.request(Request<OpcUa_ReadRequest>(&OpcUa_ReadRequest_EncodeableType, 8)), OpcUa_Good);
    EXPECT_EQ(g_seenRecord, third);
    /* the endpoint's delete frees the kept one (ASan: a leak otherwise) */
}

/* The blocks of the token's bytes and of the items that the spares test's
 * service saw in its Read. */
OpcUa_Void* g_seenToken = nullptr;
OpcUa_Void* g_seenItems = nullptr;
OpcUa_StatusCode NoteBlocksAndEnd(OpcUa_Endpoint* endpoint, OpcUa_Handle context, OpcUa_Void** request,
                                  OpcUa_EncodeableType* type)
{
    const auto* read = static_cast<const OpcUa_ReadRequest*>(*request);
    g_seenToken = read->RequestHeader.AuthenticationToken.Identifier.ByteString.Data;
    g_seenItems = read->NodesToRead;
    EXPECT_EQ(read->NoOfNodesToRead, 2);
    return NoteRecordAndEnd(endpoint, context, request, type);
}

// An encoded Read of two Value items whose authentication token is the given bytes.
Bytes ReadOfTwoItemsWithToken(OpcUa_Byte (&token)[16])
{
    OpcUa_ReadRequest read;
    OpcUa_ReadRequest_Initialize(&read);
    read.RequestHeader.AuthenticationToken.IdentifierType = OpcUa_IdentifierType_Opaque;
    read.RequestHeader.AuthenticationToken.Identifier.ByteString.Data = token;
    read.RequestHeader.AuthenticationToken.Identifier.ByteString.Length = sizeof(token);
    OpcUa_ReadValueId items[2];
    for (OpcUa_ReadValueId& item : items) {
        OpcUa_ReadValueId_Initialize(&item);
        item.NodeId.Identifier.Numeric = 2258;
        item.AttributeId = 13;
    }
    read.NoOfNodesToRead = 2;
    read.NodesToRead = items;
    return EndpointTest::EncodeMessage(&read, &OpcUa_ReadRequest_EncodeableType);
}

/* The blocks a request's record owned (its token's bytes, its items) are
 * kept with the record and serve the next request's; a record the service
 * takes over owns such blocks as any other and goes whole with
 * OpcUa_EncodeableObject_Delete. ASan reports a leak or a double free where
 * a block has two owners or none. */
TEST_F(Endpoint, ARequestsTokenAndItemBlocksServeTheNextRequest)
{
    ASSERT_EQ(OpcUa_Endpoint_UpdateServiceFunctions(endpoint, 629, NoteBlocksAndEnd, nullptr), OpcUa_Good);
    ASSERT_EQ(open("opc.tcp://127.0.0.1:4840"), OpcUa_Good);
    g_takeRecord = false;

    OpcUa_Byte token[16];
    std::memset(token, 0x3c, sizeof(token));
    const Bytes bytes = ReadOfTwoItemsWithToken(token);

    ASSERT_EQ(secure.fake.request(bytes), OpcUa_Good);
    OpcUa_Void* const firstToken = g_seenToken;
    OpcUa_Void* const firstItems = g_seenItems;
    ASSERT_NE(firstToken, nullptr);
    ASSERT_NE(firstItems, nullptr);
    ASSERT_EQ(secure.fake.request(bytes), OpcUa_Good);
    EXPECT_EQ(g_seenToken, firstToken);
    EXPECT_EQ(g_seenItems, firstItems);

    /* a request of another type passes the spares on */
    ASSERT_EQ(OpcUa_Endpoint_UpdateServiceFunctions(endpoint, OpcUa_WriteRequest_EncodeableType.TypeId,
                                                    NoteRecordAndEnd, nullptr),
              OpcUa_Good);
    ASSERT_EQ(secure.fake.request(Request<OpcUa_WriteRequest>(&OpcUa_WriteRequest_EncodeableType, 3)), OpcUa_Good);
    ASSERT_EQ(secure.fake.request(bytes), OpcUa_Good);
    EXPECT_EQ(g_seenToken, firstToken);
    EXPECT_EQ(g_seenItems, firstItems);

    /* taken over with its spare-made blocks: the service's, whole */
    g_takeRecord = true;
    ASSERT_EQ(secure.fake.request(bytes), OpcUa_Good);
    g_takeRecord = false;
    ASSERT_NE(g_takenRecord, nullptr);
    auto* taken = static_cast<OpcUa_ReadRequest*>(g_takenRecord);
    EXPECT_EQ(taken->RequestHeader.AuthenticationToken.Identifier.ByteString.Data, firstToken);
    EXPECT_EQ(std::memcmp(taken->RequestHeader.AuthenticationToken.Identifier.ByteString.Data, token, sizeof(token)),
              0);
    ASSERT_EQ(secure.fake.request(bytes), OpcUa_Good);
    OpcUa_EncodeableObject_Delete(&OpcUa_ReadRequest_EncodeableType, &g_takenRecord);
    ASSERT_EQ(secure.fake.request(bytes), OpcUa_Good);
    /* the endpoint's delete frees the kept record and its spares (ASan: a leak otherwise) */
}

/* A service that owns its request's record for a moment: it marks the
 * record with a value of its own thread, lets the other thread run, and
 * finds its mark still there. */
OpcUa_StatusCode MarkTheRecordAndEnd(OpcUa_Endpoint* endpoint, OpcUa_Handle context, OpcUa_Void** request,
                                     OpcUa_EncodeableType*)
{
    auto* read = static_cast<OpcUa_ReadRequest*>(*request);
    const OpcUa_Double mark = static_cast<OpcUa_Double>(pthread_self() % 1000003);
    EXPECT_EQ(read->MaxAge, 0.0);
    read->MaxAge = mark;
    std::this_thread::yield();
    EXPECT_EQ(read->MaxAge, mark);
    OpcUa_Handle own = context;
    EXPECT_EQ(OpcUa_Endpoint_CancelSendResponse(endpoint, OpcUa_Good, nullptr, &own), OpcUa_Good);
    return OpcUa_Good;
}

/* The kept request record is given back and taken by the threads that
 * receive requests, two here as two connections' threads, with no lock
 * between them. With the slot read and written plainly, ThreadSanitizer
 * reports the race; a record owned by both threads at once shows as a lost
 * mark, a double free or a use after free under ASan. */
TEST_F(Endpoint, RequestRecordsKeptAndTakenOnTwoReceivingThreads)
{
    ASSERT_EQ(OpcUa_Endpoint_UpdateServiceFunctions(endpoint, 629, MarkTheRecordAndEnd, nullptr), OpcUa_Good);
    ASSERT_EQ(open("opc.tcp://127.0.0.1:4840"), OpcUa_Good);
    EXPECT_EQ(ReceiveOnTwoThreadsWhileAnswering([] { return 0; }), 0);
}

/* A service that owns its request's token bytes and items for a moment
 * (blocks made of the spares the last request's record gave back): it marks
 * them with a value of its own thread, lets the other thread run, and finds
 * its marks still there. */
OpcUa_StatusCode MarkTheBlocksAndEnd(OpcUa_Endpoint* endpoint, OpcUa_Handle context, OpcUa_Void** request,
                                     OpcUa_EncodeableType*)
{
    auto* read = static_cast<OpcUa_ReadRequest*>(*request);
    OpcUa_ByteString& token = read->RequestHeader.AuthenticationToken.Identifier.ByteString;
    EXPECT_EQ(token.Length, 16);
    EXPECT_EQ(read->NoOfNodesToRead, 2);
    if (token.Length == 16 && read->NoOfNodesToRead == 2) {
        const OpcUa_Byte mark = static_cast<OpcUa_Byte>(pthread_self() % 251);
        EXPECT_EQ(token.Data[15], 0x3c);
        EXPECT_EQ(read->NodesToRead[1].AttributeId, 13u);
        token.Data[15] = mark;
        read->NodesToRead[1].AttributeId = mark;
        std::this_thread::yield();
        EXPECT_EQ(token.Data[15], mark);
        EXPECT_EQ(read->NodesToRead[1].AttributeId, mark);
    }
    OpcUa_Handle own = context;
    EXPECT_EQ(OpcUa_Endpoint_CancelSendResponse(endpoint, OpcUa_Good, nullptr, &own), OpcUa_Good);
    return OpcUa_Good;
}

/* The spare blocks kept with the request record travel with it between the
 * threads that receive requests, two here as two connections' threads: a
 * block given to two records at once shows a foreign mark, and a data race
 * under ThreadSanitizer. */
TEST_F(Endpoint, RequestSparesKeptAndTakenOnTwoReceivingThreads)
{
    ASSERT_EQ(OpcUa_Endpoint_UpdateServiceFunctions(endpoint, 629, MarkTheBlocksAndEnd, nullptr), OpcUa_Good);
    ASSERT_EQ(open("opc.tcp://127.0.0.1:4840"), OpcUa_Good);
    OpcUa_Byte token[16];
    std::memset(token, 0x3c, sizeof(token));
    EXPECT_EQ(ReceiveOnTwoThreadsWhileAnswering([] { return 0; }, ReadOfTwoItemsWithToken(token)), 0);
}

/* Services that hold their request until the test lets them go. */
std::atomic<int> g_inside{0};
std::atomic<bool> g_go{false};
OpcUa_StatusCode HoldUntilGo(OpcUa_Endpoint* endpoint, OpcUa_Handle context, OpcUa_Void**, OpcUa_EncodeableType*)
{
    g_inside.fetch_add(1);
    while (!g_go.load()) {
        std::this_thread::yield();
    }
    OpcUa_Handle own = context;
    EXPECT_EQ(OpcUa_Endpoint_CancelSendResponse(endpoint, OpcUa_Good, nullptr, &own), OpcUa_Good);
    return OpcUa_Good;
}

/* Requests are counted in and out without the endpoint's mutex; a close or
 * delete waiting for the last of them must be woken when it leaves, however
 * the leaving and the start of the wait interleave, and a deleted endpoint
 * must not be touched by a request leaving after the delete saw it gone.
 * Each round holds three requests, starts the closing thread and lets the
 * requests go at once; a wake-up lost leaves the closing thread asleep
 * (failed here after a generous wait, then woken by hand). */
TEST_F(Endpoint, AWaitForTheRequestsInsideEndsWhenTheLastLeaves)
{
    constexpr int kRequests = 3;
    for (int round = 0; round < 600; ++round) {
        const bool deleting = (round % 2) == 1;
        OpcUa_Endpoint* held = nullptr;
        ASSERT_EQ(OpcUa_Endpoint_Create(&held, 1, nullptr), OpcUa_Good);
        ASSERT_EQ(OpcUa_Endpoint_UpdateServiceFunctions(held, 629, HoldUntilGo, nullptr), OpcUa_Good);
        ASSERT_EQ(OpcUa_Endpoint_Open(held, "opc.tcp://127.0.0.1:4840", OpcUa_False, EndpointTest::RecordEvent,
                                      &events, nullptr, nullptr, nullptr, 0, nullptr),
                  OpcUa_Good);
        g_inside = 0;
        g_go = false;
        const Bytes bytes = Request<OpcUa_ReadRequest>(&OpcUa_ReadRequest_EncodeableType, 1);
        std::vector<std::thread> requests;
        for (int i = 0; i < kRequests; ++i) {
            requests.emplace_back([&] { EXPECT_EQ(secure.fake.request(bytes), OpcUa_Good); });
        }
        while (g_inside.load() < kRequests) {
            std::this_thread::yield();
        }
        std::atomic<bool> done{false};
        OpcUa_Semaphore wake = held->RequestsOut;
        std::thread closing([&] {
            if (deleting) {
                OpcUa_Endpoint_Delete(&held);
            } else {
                EXPECT_EQ(OpcUa_Endpoint_Close(held), OpcUa_Good);
            }
            done = true;
        });
        if (round % 3 != 0) {
            /* let the closing thread reach its wait first in some rounds */
            std::this_thread::sleep_for(std::chrono::microseconds(round % 3 == 1 ? 0 : 200));
        }
        g_go = true;
        for (std::thread& t : requests) {
            t.join();
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done.load() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const bool woken = done.load();
        if (!woken) {
            OpcUa_Semaphore_Post(wake, 1);
        }
        closing.join();
        ASSERT_TRUE(woken) << "round " << round << (deleting ? " (delete)" : " (close)");
        if (!deleting) {
            EXPECT_EQ(held->RequestsInside, 0u) << round;
            EXPECT_EQ(secure.fake.request(bytes), OpcUa_BadShutdown) << round;
            OpcUa_Endpoint_Delete(&held);
        }
    }
}

TEST_F(Endpoint, ChannelEventsReachTheCallback)
{
    ASSERT_EQ(open("opc.tcp://127.0.0.1:4840"), OpcUa_Good);
    ASSERT_NE(secure.fake.channelCallback, nullptr);
    OpcUa_Byte der[] = {0x30, 0x03, 0x02, 0x01, 0x01};
    OpcUa_ByteString certificate{sizeof(der), der};
    OpcUa_String policy;
    OpcUa_String_Initialize(&policy);
    OpcUa_String_AttachReadOnly(&policy, "http://opcfoundation.org/UA/SecurityPolicy#Basic256");
    auto raise = [&](eOpcUa_SecureChannel_Event e, OpcUa_StatusCode status, OpcUa_UInt16 mode) {
        EXPECT_EQ(secure.fake.channelCallback(5, e, status, &certificate, &policy, mode, secure.fake.channelData),
                  OpcUa_Good);
    };
    raise(eOpcUa_SecureChannel_Event_Opened, OpcUa_Good, 2);
    raise(eOpcUa_SecureChannel_Event_Renewed, OpcUa_Good, 4);
    raise(eOpcUa_SecureChannel_Event_Closed, OpcUa_BadSecureChannelClosed, 4);
    raise((eOpcUa_SecureChannel_Event)3, OpcUa_Good, 4);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].event, eOpcUa_Endpoint_Event_SecureChannelOpened);
    EXPECT_EQ(events[0].channelId, 5u);
    EXPECT_EQ(events[0].certificate, &certificate);
    EXPECT_EQ(events[0].policy, "http://opcfoundation.org/UA/SecurityPolicy#Basic256");
    EXPECT_EQ(events[0].mode, 2);
    EXPECT_EQ(events[1].event, eOpcUa_Endpoint_Event_SecureChannelRenewed);
    EXPECT_EQ(events[1].certificate, nullptr);
    EXPECT_EQ(events[1].policy, "");
    EXPECT_EQ(events[1].mode, 4);
    EXPECT_EQ(events[2].event, eOpcUa_Endpoint_Event_SecureChannelClosed);
    EXPECT_EQ(events[2].status, OpcUa_BadSecureChannelClosed);
    EXPECT_EQ(events[2].certificate, nullptr);
    EXPECT_EQ(events[2].mode, 0);
    EXPECT_EQ(events[3].event, eOpcUa_Endpoint_Event_Invalid);
    EXPECT_EQ(events[3].mode, 0);
    /* without an endpoint nothing happens */
    EXPECT_EQ(OpcUa_Endpoint_OnSecureChannelEvent(5, eOpcUa_SecureChannel_Event_Opened, OpcUa_Good, nullptr, nullptr,
                                                  1, nullptr),
              OpcUa_Good);
    EXPECT_EQ(events.size(), 4u);
}

}  // namespace

}  // namespace endpoint_test
