// RegisterServer as a client of a discovery server: the record built from the application's description, the
// sending on the session's channel and the outcome handed to the requester.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/application/qxapplication.h"
#include "core/client/qxclientsession.h"
#include "core/stackadapter/foundationstack.h"
#include "core/stackadapter/requestdescr.h"
#include "core/stackadapter/securechannel.h"
#include "opcua_binarydecoder.h"
#include "opcua_clientapi.h"
#include "opcua_encodeableobject.h"
#include "qx_statics.h"
#include "qx_workitemprocessor.h"
#include "stack/core/stack_test_support.h"
#include "stack/proxystub/fake_connection.h"
#include "utils/log_capture.h"
#include "test_status.h"

namespace registerserver_test {

using namespace ChannelTest;

namespace {

// The adapter with the session's channel chosen by the test.
class StackWithChannel : public FoundationStack {
public:
    // Hands out whatever the test put into channel and leaves held null, as no SecureChannel
    // object backs it. A null channel makes registerServerAsync end with OpcUa_BadInvalidState,
    // which RefusalsSendNothing uses.
    OpcUa_Channel occupyClientChannel(QxClientSession*, KwCmnPointer<SecureChannel>& held) override {
        held = nullptr;
        return channel;
    }
    // Clears just the caller's handle. The channel itself stays connected, since the fixture owns
    // it, uses it for several requests in one test and deletes it in TearDown.
    void releaseClientChannel(KwCmnPointer<SecureChannel>&, OpcUa_Channel& handle) override { handle = nullptr; }
    OpcUa_Channel channel = nullptr;
};

// Plain values taken out of the AsyncAgentResponse during the callback, so that a test can look at
// them later from its own thread. The data pointer is kept for comparison and is not followed.
struct Outcome {
    unsigned int kind;
    unsigned int serviceType;
    unsigned int status;
    void* data;
};

// Answers arrive on the worker thread; the test waits for them (bounded).
class Requester : public Refcounted {
public:
    // The requester passed to registerServerAsync comes back here as a Refcounted and is cast
    // without a check, so this callback may be registered only together with a Requester.
    static void Record(Refcounted* requester, void* data, unsigned int kind, AsyncAgentResponse* response) {
        Requester* self = static_cast<Requester*>(requester);
        std::lock_guard<std::mutex> guard(self->lock);
        self->recorded.push_back(
            {kind, static_cast<unsigned int>(response->m_serviceType), code(response->m_status), data});
    }
    // Polls at most 500 times with 10 ms between, about 5 s, and then returns a copy of whatever
    // is there. Fewer outcomes than expected are no error here, so the caller has to check the
    // size.
    std::vector<Outcome> outcomes(size_t expected = 1) {
        // count() takes the mutex itself and std::mutex is not recursive, so the wait has to be
        // over before the guard below is taken. Holding it while sleeping would also keep Record
        // from adding the outcome.
        for (int i = 0; i < 500 && count() < expected; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::lock_guard<std::mutex> guard(lock);
        return recorded;
    }
    size_t count() {
        std::lock_guard<std::mutex> guard(lock);
        return recorded.size();
    }
    void clear() {
        std::lock_guard<std::mutex> guard(lock);
        recorded.clear();
    }
    std::mutex lock;
    std::vector<Outcome> recorded;
};

// What a RegisterServer request carried, as plain values.
struct SentRegistration {
    // Stays 0 when the body could not be decoded, so the type check in a test fails instead of the
    // other defaults being taken for sent values.
    unsigned int typeId = 0;
    unsigned int requestHandle = 0;
    unsigned int timeoutHint = 0;
    std::string serverUri, productUri, gatewayServerUri, semaphoreFilePath;
    std::vector<std::pair<std::string, std::string>> serverNames;  // locale, text
    // Starts at -1 because 0 is a valid application type and would hide a field that was not read.
    int serverType = -1;
    std::vector<std::string> discoveryUrls;
    bool isOnline = false;
};

// A null string and an empty one both become "", because std::string must not be built from a null
// pointer. Tests on the result cannot tell the two apart.
std::string Text(const OpcUa_String& s) {
    const char* raw = OpcUa_String_GetRawString(&s);
    return raw != nullptr ? raw : "";
}

// Turns the body of a pending request back into a SentRegistration with the stack's own binary
// decoder. A failure to open or read leaves the defaults, and a message of another type fills in
// typeId alone.
SentRegistration Decode(const Bytes& body) {
    SentRegistration sent;
    OpcUa_Decoder* decoder = nullptr;
    OpcUa_InputStream* stream = nullptr;
    EXPECT_EQ(OpcUa_BinaryDecoder_Create(&decoder), OpcUa_Good);
    OpcUa_MemoryStream_CreateReadable(const_cast<OpcUa_Byte*>(body.data()), static_cast<OpcUa_UInt32>(body.size()),
                                      &stream);
    OpcUa_MessageContext context;
    OpcUa_MessageContext_Initialize(&context);
    // The decoder looks up the type id found in the body in these tables. Without the known types
    // ReadMessage could not tell which structure to create.
    context.NamespaceUris = &OpcUa_ProxyStub_g_NamespaceUris;
    context.KnownTypes = &OpcUa_ProxyStub_g_EncodeableTypes;
    OpcUa_Handle handle = nullptr;
    OpcUa_EncodeableType* type = nullptr;
    OpcUa_Void* message = nullptr;
    if (decoder->Open(decoder, stream, &context, &handle) == OpcUa_Good) {
        if (decoder->ReadMessage(handle, &type, &message) == OpcUa_Good) {
            sent.typeId = type->TypeId;
            // The message is an untyped pointer, so the type has to be compared before the cast.
            // Reading another structure through OpcUa_RegisterServerRequest would interpret
            // foreign memory.
            if (type->TypeId == OpcUa_RegisterServerRequest_EncodeableType.TypeId) {
                const OpcUa_RegisterServerRequest* request = static_cast<OpcUa_RegisterServerRequest*>(message);
                const OpcUa_RegisteredServer& server = request->Server;
                sent.requestHandle = request->RequestHeader.RequestHandle;
                sent.timeoutHint = request->RequestHeader.TimeoutHint;
                sent.serverUri = Text(server.ServerUri);
                sent.productUri = Text(server.ProductUri);
                sent.gatewayServerUri = Text(server.GatewayServerUri);
                sent.semaphoreFilePath = Text(server.SemaphoreFilePath);
                for (int i = 0; i < server.NoOfServerNames; ++i)
                    sent.serverNames.push_back({Text(server.ServerNames[i].Locale), Text(server.ServerNames[i].Text)});
                sent.serverType = server.ServerType;
                for (int i = 0; i < server.NoOfDiscoveryUrls; ++i) sent.discoveryUrls.push_back(Text(server.DiscoveryUrls[i]));
                sent.isOnline = server.IsOnline != OpcUa_False;
            }
            // Frees the message with all its strings and arrays. Everything in sent has been
            // copied into standard strings by now, so the result outlives it.
            OpcUa_EncodeableObject_Delete(type, &message);
        }
        OpcUa_Decoder_Close(decoder, &handle);
    }
    OpcUa_MessageContext_Clear(&context);
    OpcUa_Stream_Delete(&stream);
    OpcUa_Decoder_Delete(&decoder);
    return sent;
}

// Builds the body of an answer: a fresh object of the type with nothing set but its service
// result. The caller may pass only response types, ServiceFault included, for the reason given at
// the cast.
Bytes Response(OpcUa_EncodeableType* type, OpcUa_StatusCode result) {
    OpcUa_Void* message = nullptr;
    EXPECT_EQ(OpcUa_EncodeableObject_Create(type, &message), OpcUa_Good);
    // Works for each response type because the generated structures begin with their
    // OpcUa_ResponseHeader, so the object's address is also that of its header.
    static_cast<OpcUa_ResponseHeader*>(message)->ServiceResult = result;
    Bytes bytes = Encode(message, type);
    OpcUa_EncodeableObject_Delete(type, &message);
    return bytes;
}

// The library start brings the stack up.
class RegisterServer : public ::testing::Test {
protected:
    // The order matters: Statics::init comes before the application instance is fetched, the
    // worker runs before a request can be answered, and the channel is connected last, through the
    // fake.
    void SetUp() override {
        ASSERT_EQ(code(Statics::init()), OpcUa_Good);
        app = QxApplication::m_instance;
        ApplicationDescriptionStruct* description = app->getDescriptionHandle_API();
        description->setApplicationUri("urn:ostrik:test");
        description->setProductUri("urn:ostrik:product");
        description->m_applicationType = 2;
        // Two translations are defined so that the test can see a choice being made: the record is
        // expected to carry one name and not both.
        description->m_applicationName.defineTranslation_API("Pumpe", "de", 0);
        description->m_applicationName.defineTranslation_API("Pump", "en", 0);
        const char* urls[] = {"opc.tcp://127.0.0.1:4840", "opc.tcp://127.0.0.1:4841/x"};
        description->setDiscoveryUrls(2, urls);
        const char* locales[] = {"de-AT"};
        app->setPreferredLocales_API(1, locales);
        app->setServiceTimeout_API(TimeoutGroup_Session, 7000);
        // The hint is the session's own time-out of the group, not the application's.
        session->setServiceTimeout_API(TimeoutGroup_Session, 6500);
        // Outcomes reach the requester from this worker. If it did not run, outcomes() would use
        // up its whole wait and return nothing.
        ServerWorkItemProcessor* worker = ServerWorkItemProcessor::instance();
        ASSERT_NE(worker, nullptr);
        ASSERT_EQ(code(worker->start()), OpcUa_Good);

        ASSERT_EQ(OpcUa_Channel_Create(&stack->channel, OpcUa_Channel_SerializerType_Binary), OpcUa_Good);
        // The factory has to be set before the connect below, which creates its connection through
        // it. This is how the requests end up in fake.pending instead of on a socket.
        factory.connection = &fake;
        OpcUa_Channel_SetConnectionFactory(stack->channel, FakeFactory::Create, &factory);
        // Length -1 with no data is the stack's null byte string. It is passed for the
        // certificates and the private key, as the channel is used without them.
        OpcUa_ByteString empty{-1, nullptr};
        ASSERT_EQ(OpcUa_Channel_Connect(stack->channel, "opc.tcp://127.0.0.1:4840", Ignore, nullptr, &empty, &empty,
                                        &empty, nullptr, &policy, 600000, 1, 5000),
                  OpcUa_Good);
    }
    // The worker goes first so that work still queued is done before the open requests are
    // counted. A test that leaves a request unanswered fails here. The application pointer is
    // dropped before Statics::uninit so that the fixture does not hold the object beyond it.
    void TearDown() override {
        ServerWorkItemProcessor::destroy();
        EXPECT_EQ(session->getOpenRequestCount(), 0u);
        OpcUa_Channel_Delete(&stack->channel);
        app = nullptr;
        Statics::uninit();
    }
    // Connect wants a callback for channel events. No test here depends on them, so each one is
    // accepted.
    static OpcUa_StatusCode Ignore(OpcUa_Channel, OpcUa_Void*, OpcUa_Channel_Event, OpcUa_StatusCode) {
        return OpcUa_Good;
    }

    // These members are constructed before SetUp runs, so the stack, the session and the requester
    // exist before Statics::init. The application can be fetched only after it and is therefore
    // assigned there.
    KwCmnPointer<QxApplication> app;
    KwCmnPointer<StackWithChannel> stack{new StackWithChannel()};
    KwCmnPointer<QxClientSession> session{new QxClientSession()};
    KwCmnPointer<Requester> requester{new Requester()};
    FakeConnection fake;
    FakeFactory factory;
    OpcUa_String policy{};
};

}  // namespace

TEST_F(RegisterServer, SendsTheApplicationsDescription) {
    ASSERT_EQ(code(stack->registerServerAsync(session, true, requester, 5, &Requester::Record)), OpcUa_Good);
    // Checked without waiting: the request is handed to the connection within registerServerAsync,
    // and only the answer takes the way over the worker.
    ASSERT_EQ(fake.pending.size(), 1u);
    const SentRegistration sent = Decode(fake.pending[0].body);
    EXPECT_EQ(sent.typeId, OpcUa_RegisterServerRequest_EncodeableType.TypeId);
    // The number given to registerServerAsync serves twice: it goes out as the request handle
    // here, and it comes back below as the kind of the outcome.
    EXPECT_EQ(sent.requestHandle, 5u);
    EXPECT_EQ(sent.timeoutHint, 6500u);
    // The request counts as open on the session from the sending until its answer has been
    // handled, when the count is expected to be 0 again.
    EXPECT_EQ(session->getOpenRequestCount(), 1u);
    EXPECT_EQ(sent.serverUri, "urn:ostrik:test");
    EXPECT_EQ(sent.productUri, "urn:ostrik:product");
    // The name in the preferred locales: de-AT finds de by its language.
    ASSERT_EQ(sent.serverNames.size(), 1u);
    EXPECT_EQ(sent.serverNames[0], (std::pair<std::string, std::string>{"de", "Pumpe"}));
    EXPECT_EQ(sent.serverType, 2);
    EXPECT_EQ(sent.gatewayServerUri, "");
    EXPECT_EQ(sent.semaphoreFilePath, "");
    EXPECT_EQ(sent.discoveryUrls, (std::vector<std::string>{"opc.tcp://127.0.0.1:4840", "opc.tcp://127.0.0.1:4841/x"}));
    EXPECT_TRUE(sent.isOnline);
    EXPECT_EQ(requester->count(), 0u);

    Bytes answer = Response(&OpcUa_RegisterServerResponse_EncodeableType, OpcUa_Good);
    FakeConnection::Answer(fake.pending[0], &fake.generic, OpcUa_Good, &answer);
    const std::vector<Outcome> outcomes = requester->outcomes();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].kind, 5u);
    EXPECT_EQ(outcomes[0].serviceType, 3u);
    EXPECT_EQ(outcomes[0].status, OpcUa_Good);
    // A RegisterServer response has no content beyond its header, so the requester gets the status
    // and no data.
    EXPECT_EQ(outcomes[0].data, nullptr);
    EXPECT_EQ(session->getOpenRequestCount(), 0u);
}

TEST_F(RegisterServer, OfflineWithoutDiscoveryUrls) {
    app->getDescriptionHandle_API()->setDiscoveryUrls(0, nullptr);
    ASSERT_EQ(code(stack->registerServerAsync(session, false, requester, 0, &Requester::Record)), OpcUa_Good);
    ASSERT_EQ(fake.pending.size(), 1u);
    const SentRegistration sent = Decode(fake.pending[0].body);
    EXPECT_FALSE(sent.isOnline);
    EXPECT_TRUE(sent.discoveryUrls.empty());
    // The transport fails without a body, which is enough to finish the request. Without any
    // answer it would still be open and the check in TearDown would fail.
    FakeConnection::Answer(fake.pending[0], &fake.generic, OpcUa_BadTimeout, nullptr);
    EXPECT_EQ(requester->outcomes().size(), 1u);
}

TEST_F(RegisterServer, OutcomesAndTheirLogLines) {
    // With a response the expected outcome follows from the body, without one from the transport
    // status. A ReadResponse with a good result is the odd case: it arrives properly but is of the
    // wrong type, so OpcUa_BadInvalidArgument is expected and no error line.
    const struct {
        const char* what;
        OpcUa_EncodeableType* type;  // null: no response
        OpcUa_StatusCode result;
        OpcUa_StatusCode transport;
        unsigned int outcome;
        const char* log;  // null: none
    } cases[] = {
        {"bad service result", &OpcUa_RegisterServerResponse_EncodeableType, OpcUa_BadServerUriInvalid, OpcUa_Good,
         OpcUa_BadServerUriInvalid, "Error reported in registration response: BadServerUriInvalid"},
        {"service fault", &OpcUa_ServiceFault_EncodeableType, OpcUa_BadTooManyOperations, OpcUa_Good,
         OpcUa_BadTooManyOperations, "Error reported in registration response: BadTooManyOperations"},
        {"another response", &OpcUa_ReadResponse_EncodeableType, OpcUa_Good, OpcUa_Good, OpcUa_BadInvalidArgument,
         nullptr},
        {"time-out", nullptr, OpcUa_Good, OpcUa_BadTimeout, OpcUa_BadTimeout, "Timeout occurred when registering server."},
        {"lost", nullptr, OpcUa_Good, OpcUa_BadConnectionClosed, OpcUa_BadConnectionClosed,
         "Error when when registering server: BadConnectionClosed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both lists are emptied for each case: the request is looked for at index 0, and an
        // outcome left from the case before would let outcomes() return at once with the old
        // status.
        fake.pending.clear();
        requester->clear();
        LogCapture log;
        ASSERT_EQ(code(stack->registerServerAsync(session, true, requester, 1, &Requester::Record)), OpcUa_Good);
        ASSERT_EQ(fake.pending.size(), 1u);
        Bytes answer;
        if (c.type != nullptr) answer = Response(c.type, c.result);
        FakeConnection::Answer(fake.pending[0], &fake.generic, c.transport, c.type != nullptr ? &answer : nullptr);
        // Waiting here also orders the log check: the error line has to be written before the
        // requester is called, otherwise the records read below could miss it.
        const std::vector<Outcome> outcomes = requester->outcomes();
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0].status, c.outcome);
        std::vector<std::string> errors;
        for (const CapturedRecord& record : log.records())
            if (record.level == NaltoUtil::TraceLevel::Error) errors.push_back(record.message);
        if (c.log == nullptr) {
            EXPECT_TRUE(errors.empty());
        } else {
            // Compares the whole list, so a second error line fails the test just as a missing or
            // different one does. Lines of other levels are ignored.
            EXPECT_EQ(errors, std::vector<std::string>{c.log});
        }
    }
}

// Missing arguments give OpcUa_BadInvalidArgument and a missing channel gives
// OpcUa_BadInvalidState. The refusal is told by the return value alone: the requester is not
// called, and TearDown checks that no request was left open.
TEST_F(RegisterServer, RefusalsSendNothing) {
    EXPECT_EQ(code(stack->registerServerAsync(nullptr, true, requester, 1, &Requester::Record)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(stack->registerServerAsync(session, true, nullptr, 1, &Requester::Record)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(stack->registerServerAsync(session, true, requester, 1, nullptr)), OpcUa_BadInvalidArgument);
    // Taken aside and put back because TearDown deletes the channel through stack->channel.
    // Without that the connected channel would be left undeleted.
    OpcUa_Channel channel = stack->channel;
    stack->channel = nullptr;
    EXPECT_EQ(code(stack->registerServerAsync(session, true, requester, 1, &Requester::Record)), OpcUa_BadInvalidState);
    stack->channel = channel;
    // The plain adapter has no connected channel for a session yet.
    KwCmnPointer<FoundationStack> plain(new FoundationStack());
    EXPECT_EQ(code(plain->registerServerAsync(session, true, requester, 1, &Requester::Record)), OpcUa_BadInvalidState);
    EXPECT_TRUE(fake.pending.empty());
    EXPECT_EQ(requester->count(), 0u);
}

// Every allocation of the record failing in turn: a bad status, the record left cleared, nothing leaked.
TEST_F(RegisterServer, RecordWithoutMemory) {
    // The number of allocations that succeed grows by one per round. If the record needs 12,
    // rounds 0 to 11 fail at a different place each and round 12 fills it. The bound of 40 merely
    // ends the loop should it never fill.
    bool filled = false;
    for (int successes = 0; successes < 40 && !filled; ++successes) {
        OpcUa_RegisteredServer server;
        OpcUa_RegisteredServer_Initialize(&server);
        tagEnumStatusCode status;
        {
            // The scope limits the failing allocations to the call under test. The checks and the
            // clearing below run with normal memory again.
            StackTest::FailingAllocations failing(successes);
            status = FoundationStack::fillRegisteredServer(server, true);
        }
        if (QxStatusIsBad(status)) {
            EXPECT_EQ(code(status), OpcUa_BadOutOfMemory) << successes;
            EXPECT_EQ(server.NoOfServerNames, 0);
            EXPECT_EQ(server.ServerNames, nullptr);
            EXPECT_EQ(server.DiscoveryUrls, nullptr);
        } else {
            filled = true;
            EXPECT_EQ(server.NoOfDiscoveryUrls, 2);
        }
        // Runs after success and failure alike. A filled record is freed here, while a failed one
        // has already been emptied and has nothing left to free.
        OpcUa_RegisteredServer_Clear(&server);
    }
    // Without this check a record that failed in all 40 rounds would pass the test.
    EXPECT_TRUE(filled);
}

// The answer's road on the worker: an open request gets its outcome once; one no longer open (cancelled) is
// dropped without a call; a descriptor missing altogether is refused.
TEST_F(RegisterServer, AnswersOfRequestsNoLongerOpenAreDropped) {
    const tagEnumServiceType service = static_cast<tagEnumServiceType>(FoundationStack::cServiceTypeRegisterServer);
    // Of the two descriptors only this one gets registered with the session. The other plays a
    // request that was cancelled before its answer came.
    RequestDescr* open =
        new RequestDescr(service, ClientAsyncRequestType_RegisterServer, session, requester, &Requester::Record, 4);
    RequestDescr* cancelled =
        new RequestDescr(service, ClientAsyncRequestType_RegisterServer, session, requester, &Requester::Record, 6);
    ASSERT_EQ(code(session->registerOpenRequest(open)), OpcUa_Good);
    // A descriptor can be registered once. The refused second attempt must not add to the count,
    // which is expected to be 0 after a single answer.
    EXPECT_EQ(code(session->registerOpenRequest(open)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(session->unregisterOpenRequest(cancelled)), OpcUa_BadInvalidArgument);
    // The cancelled one is completed first, so a wrong call for it would be recorded before the
    // open one's and show up as kind 6 instead of 4.
    FoundationStack::onClientResponseComplete(nullptr, nullptr, nullptr, cancelled, OpcUa_Good);
    FoundationStack::onClientResponseComplete(nullptr, nullptr, nullptr, open, OpcUa_Good);
    const std::vector<Outcome> outcomes = requester->outcomes(1);
    // outcomes(1) returns as soon as one outcome is there. Emptying the queue before counting
    // makes sure that a late second call would be noticed.
    ServerWorkItemProcessor::destroy();  // runs what is still queued
    ASSERT_EQ(requester->count(), 1u);
    EXPECT_EQ(outcomes[0].kind, 4u);
    EXPECT_EQ(outcomes[0].status, OpcUa_BadInvalidArgument) << "no response and no type";
    EXPECT_EQ(session->getOpenRequestCount(), 0u);
    EXPECT_EQ(code(FoundationStack::onRegisterServerComplete(nullptr, nullptr, nullptr, OpcUa_Good)),
              OpcUa_BadInvalidArgument);
}

}  // namespace registerserver_test
