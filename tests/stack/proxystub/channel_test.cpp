/*
 * Checks how the client channel connects, disconnects, invokes services and reports events. The
 * fixture gives the channel a factory that returns a scripted fake connection, so a test decides
 * how a connect ends, raises connection events by hand and answers requests either through a
 * responder or later from the pending list. What the channel reports ends up in an Events record,
 * guarded by a mutex because calls may come from other threads. One test uses the real connections
 * against a silent TCP listener, and another drives the asynchronous call record without a
 * channel.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "fake_connection.h"
#include "opcua_types.h"
#include "stack/core/stack_test_support.h"

namespace channel_test {

using namespace ChannelTest;

namespace {

/* Records the channel callback's calls. */
struct Events
{
    std::mutex mutex;
    std::vector<std::pair<OpcUa_Channel_Event, OpcUa_StatusCode>> calls;

    // data is the Events object given at connect or disconnect, so that object has to live for as
    // long as the channel may still call back.
    static OpcUa_StatusCode Callback(OpcUa_Channel, OpcUa_Void* data, OpcUa_Channel_Event event,
                                     OpcUa_StatusCode status)
    {
        auto* self = static_cast<Events*>(data);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->calls.emplace_back(event, status);
        return OpcUa_Good;
    }
    // Takes the mutex itself, and std::mutex is not recursive: code that already holds it must
    // read calls.size() directly.
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return calls.size();
    }
};

class ChannelFixture : public StackTest::Fixture
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(OpcUa_Channel_Create(&channel, OpcUa_Channel_SerializerType_Binary), OpcUa_Good);
        // The channel is given the address of the factory, so a test can still change its fields,
        // such as transport, before it connects.
        factory.connection = &fake;
        ASSERT_EQ(OpcUa_Channel_SetConnectionFactory(channel, FakeFactory::Create, &factory), OpcUa_Good);
    }
    // Runs while the fake and the events still exist as members. A test may have deleted the
    // channel already, which leaves null here.
    void TearDown() override { OpcUa_Channel_Delete(&channel); }

    // The synchronous connect: it returns once the connect has completed, failed or timed out. The
    // defaults are a 5000 ms timeout, security mode None and null certificates.
    OpcUa_StatusCode Connect(OpcUa_UInt32 timeout = 5000, OpcUa_UInt32 mode = 1,
                             const char* url = "opc.tcp://127.0.0.1:4840")
    {
        return OpcUa_Channel_Connect(channel, url, Events::Callback, &events, &empty, &empty, &empty, nullptr,
                                     &policy, 600000, mode, timeout);
    }

    // The asynchronous connect: it returns once the connect is started, and the outcome goes to
    // events. The certificates are parameters so that the argument checks can be tested with null,
    // empty and filled values.
    OpcUa_StatusCode BeginConnect(const char* url, OpcUa_UInt32 mode, OpcUa_ByteString* clientCert,
                                  OpcUa_ByteString* key, OpcUa_ByteString* serverCert, OpcUa_UInt32 timeout = 5000)
    {
        return OpcUa_Channel_BeginConnect(channel, url, clientCert, key, serverCert, nullptr, &policy, 600000, mode,
                                          timeout, Events::Callback, &events);
    }

    OpcUa_Channel channel = nullptr;
    FakeConnection fake;
    FakeFactory factory;
    Events events;
    // The null ByteString. A pointer to it is a valid argument that says there is no certificate,
    // which is not the same as passing a null pointer.
    OpcUa_ByteString empty{-1, nullptr};
    OpcUa_String policy{};
};

/* A ReadResponse with one result and the given request handle. */
Bytes ReadResponseBytes(OpcUa_UInt32 handle)
{
    OpcUa_ReadResponse response;
    OpcUa_ReadResponse_Initialize(&response);
    response.ResponseHeader.RequestHandle = handle;
    OpcUa_DataValue value;
    OpcUa_DataValue_Initialize(&value);
    // An unusual status, so that finding it in the decoded result proves the value went through
    // encoding and decoding.
    value.StatusCode = OpcUa_BadNodeIdUnknown;
    response.NoOfResults = 1;
    // Borrows the local value, so the response is left uncleared; the returned bytes hold the
    // encoded form and do not depend on it.
    response.Results = &value;
    Bytes bytes = Encode(&response, &OpcUa_ReadResponse_EncodeableType);
    return bytes;
}

// Sends an otherwise empty Read request with handle 77 and waits for the outcome. On success the
// caller owns the response and frees it with DeleteResponse.
OpcUa_StatusCode ReadSync(OpcUa_Channel channel, OpcUa_UInt32 timeoutHint, OpcUa_Void** response,
                          OpcUa_EncodeableType** type)
{
    OpcUa_ReadRequest request;
    OpcUa_ReadRequest_Initialize(&request);
    request.RequestHeader.TimeoutHint = timeoutHint;
    request.RequestHeader.RequestHandle = 77;
    return OpcUa_Channel_InvokeService(channel, "Read", &request, &OpcUa_ReadRequest_EncodeableType, response, type);
}

// Takes the pointer by value, so the caller's own copy is not reset and must not be used
// afterwards. Tests also call it with both arguments null, after an invoke that gave no response.
void DeleteResponse(OpcUa_Void* response, OpcUa_EncodeableType* type)
{
    OpcUa_EncodeableObject_Delete(type, &response);
}

// Asks indirectly: reinitialising the proxy stub is refused with BadInvalidState while a channel
// is counted. With none left the attempt is not refused that way, so a false answer may have
// applied the default configuration.
bool ChannelsRegistered()
{
    OpcUa_ProxyStubConfiguration config = StackTest::AllDefaults();
    return OpcUa_ProxyStub_ReInitialize(&config) == OpcUa_BadInvalidState;
}

} // namespace

TEST_F(ChannelFixture, CreateRefusesOtherSerializersAndCountsChannels)
{
    EXPECT_TRUE(ChannelsRegistered());
    // A non-null start value, so the check below proves that a refused create writes null to its
    // output.
    OpcUa_Channel other = reinterpret_cast<OpcUa_Channel>(0x1);
    EXPECT_EQ(OpcUa_Channel_Create(&other, 2), OpcUa_BadNotSupported);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(OpcUa_Channel_Create(&other, 0), OpcUa_BadNotSupported);
    // Deletes the only channel that was really created. If either refused create had kept its
    // count, the stub would still report channels below.
    OpcUa_Channel_Delete(&channel);
    EXPECT_EQ(channel, nullptr);
    /* the refused ones took their count back */
    EXPECT_FALSE(ChannelsRegistered());
    OpcUa_Channel_Delete(&channel); /* null-safe */
}

TEST_F(ChannelFixture, BeginConnectChecksItsArguments)
{
    OpcUa_Byte byte = 1;
    // One arbitrary byte: the argument checks look at whether a certificate or key is present, not
    // at what it contains.
    OpcUa_ByteString one{1, &byte};
    // A timeout of 0 is refused. Modes 2 and 3 need both certificates and the key, while mode 1
    // accepts empty ones but no null pointer. Schemes match in either case, and "opc.tc" is a
    // prefix shorter than the scheme it resembles.
    struct Case
    {
        const char* url;
        OpcUa_UInt32 mode;
        OpcUa_ByteString* clientCert;
        OpcUa_ByteString* key;
        OpcUa_ByteString* serverCert;
        OpcUa_UInt32 timeout;
        OpcUa_StatusCode expected;
    } cases[] = {
        {"opc.tcp://127.0.0.1:1", 1, &empty, &empty, &empty, 0, OpcUa_BadInvalidArgument},
        {"opc.tcp://127.0.0.1:1", 2, &one, &one, &empty, 1000, OpcUa_BadInvalidArgument},
        {"opc.tcp://127.0.0.1:1", 2, &empty, &one, &one, 1000, OpcUa_BadInvalidArgument},
        {"opc.tcp://127.0.0.1:1", 3, &one, &empty, &one, 1000, OpcUa_BadInvalidArgument},
        {"opc.tcp://127.0.0.1:1", 1, nullptr, &empty, &empty, 1000, OpcUa_BadInvalidArgument},
        {"opc.tcp://127.0.0.1:1", 1, &empty, &empty, &empty, 1000, OpcUa_Good},
        {"opc.tcp://127.0.0.1:1", 3, &one, &one, &one, 1000, OpcUa_Good},
        {"OPC.TCP://127.0.0.1:1", 1, &empty, &empty, &empty, 1000, OpcUa_Good},
        {"HTTPS://127.0.0.1:1", 1, &empty, &empty, &empty, 1000, OpcUa_Good},
        {"https://127.0.0.1:1", 1, &empty, &empty, &empty, 1000, OpcUa_Good},
        {"http://127.0.0.1:1", 1, &empty, &empty, &empty, 1000, OpcUa_BadNotSupported},
        {"opc.udp://127.0.0.1:1", 1, &empty, &empty, &empty, 1000, OpcUa_BadNotSupported},
        {"opc.tc", 1, &empty, &empty, &empty, 1000, OpcUa_BadNotSupported},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.url) + " mode " + std::to_string(c.mode));
        EXPECT_EQ(BeginConnect(c.url, c.mode, c.clientCert, c.key, c.serverCert, c.timeout), c.expected);
        if (c.expected == OpcUa_Good)
        {
            EXPECT_EQ(fake.url, c.url);
            EXPECT_EQ(fake.networkTimeout, c.timeout);
            EXPECT_EQ(fake.settings.MessageSecurityMode, c.mode);
            // Compares pointers, so the settings must refer to the caller's own ByteString and not
            // to a copy.
            EXPECT_EQ(fake.settings.ClientCertificate, c.clientCert);
            EXPECT_EQ(fake.settings.RequestedLifetime, 600000u);
        }
    }
    /* every connect replaced the connections of the one before */
    EXPECT_EQ(fake.deletes.load(), fake.connects.load() - 1);
}

TEST_F(ChannelFixture, EventsReachTheCallbackUntilDisconnected)
{
    ASSERT_EQ(Connect(), OpcUa_Good);
    EXPECT_EQ(events.Count(), 0u); /* the connect's own Connected went to the waiter */

    fake.Raise(OpcUa_ConnectionEvent_Connected, OpcUa_Good); /* a renewal */
    fake.Raise(OpcUa_ConnectionEvent_ResponsePartial, OpcUa_Good); /* ignored */
    // The error is reported as Disconnected with the error's own status. After that the channel is
    // silent, so the two events below add nothing and the count stays at 2: the renewal and this
    // loss.
    fake.Raise(OpcUa_ConnectionEvent_Error, OpcUa_BadCommunicationError);
    fake.Raise(OpcUa_ConnectionEvent_Disconnected, OpcUa_Good);
    fake.Raise(OpcUa_ConnectionEvent_Connected, OpcUa_Good);
    // ASSERT and not EXPECT, because the next lines index into calls.
    ASSERT_EQ(events.Count(), 2u);
    EXPECT_EQ(events.calls[0].first, eOpcUa_Channel_Event_Connected);
    EXPECT_EQ(events.calls[1], std::make_pair(eOpcUa_Channel_Event_Disconnected, OpcUa_BadCommunicationError));

    /* a disconnect installs its callback again */
    Events later;
    // Works although the loss was already reported, and the new callback hears Disconnected with
    // Good instead of the earlier error.
    ASSERT_EQ(OpcUa_Channel_BeginDisconnect(channel, Events::Callback, &later), OpcUa_Good);
    ASSERT_EQ(later.Count(), 1u);
    EXPECT_EQ(later.calls[0], std::make_pair(eOpcUa_Channel_Event_Disconnected, OpcUa_Good));
}

TEST_F(ChannelFixture, FailedSynchronousConnectAnswersTheReportedStatus)
{
    // A Connected event with a bad status gives that status back to the caller. A connection lost
    // while connecting gives BadDisconnect whatever status came with the event, and a refused
    // connect gives connectResult.
    struct Case
    {
        FakeConnection::OnConnect onConnect;
        OpcUa_StatusCode eventStatus;
        OpcUa_StatusCode expected;
    } cases[] = {
        {FakeConnection::OnConnect::Connected, OpcUa_BadCertificateInvalid, OpcUa_BadCertificateInvalid},
        {FakeConnection::OnConnect::Connected, OpcUa_BadTcpEndpointUrlInvalid, OpcUa_BadTcpEndpointUrlInvalid},
        {FakeConnection::OnConnect::Lost, OpcUa_BadConnectionRejected, OpcUa_BadDisconnect},
        {FakeConnection::OnConnect::Refuse, OpcUa_Good, OpcUa_BadConnectionRejected},
    };
    for (const Case& c : cases)
    {
        fake.onConnect = c.onConnect;
        fake.connectEventStatus = c.eventStatus;
        // Set in each round, but it is the expected result only in the Refuse case.
        fake.connectResult = OpcUa_BadConnectionRejected;
        EXPECT_EQ(Connect(), c.expected);
        /* the completion record of that connect is gone: later events of the
         * connection must reach nobody (under ASan a freed record would show) */
        fake.Raise(OpcUa_ConnectionEvent_Connected, OpcUa_Good);
        fake.Raise(OpcUa_ConnectionEvent_Error, OpcUa_BadCommunicationError);
        fake.Raise(OpcUa_ConnectionEvent_Disconnected, OpcUa_BadDisconnect);
        // The record is shared by all the rounds, so a zero here also covers the connects before
        // this one.
        EXPECT_EQ(events.Count(), 0u);
    }
}

TEST_F(ChannelFixture, ConnectToAServerThatNeverAnswersTimesOutDisconnected)
{
    fake.onConnect = FakeConnection::OnConnect::Nothing;
    const auto start = std::chrono::steady_clock::now();
    // With no answer to the connect, the waiter gives up after 300 ms and the channel then
    // disconnects, which the count below confirms.
    EXPECT_EQ(Connect(300), OpcUa_BadTimeout);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // 10 ms less than the timeout, to allow for differences in clock and timer rounding. The upper
    // limit is wide so that a busy machine does not fail the test.
    EXPECT_GE(elapsed, std::chrono::milliseconds(290));
    EXPECT_LT(elapsed, std::chrono::seconds(20));
    EXPECT_EQ(fake.disconnects.load(), 1);
    fake.Raise(OpcUa_ConnectionEvent_Connected, OpcUa_Good);
    fake.Raise(OpcUa_ConnectionEvent_Disconnected, OpcUa_Good);
    EXPECT_EQ(events.Count(), 0u);
}

namespace {

/* Polls until the callback has been called `count` times or `limit` has passed. */
bool WaitForEvents(Events& events, size_t count, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (events.Count() < count && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Counts once more, since a call may have arrived between the last look and the deadline. More
    // calls than asked for also give true, so callers check the exact number themselves.
    return events.Count() >= count;
}

/* A TCP listener on a free loopback port that never accepts: the kernel
 * completes the handshake, and nothing is ever answered. */
class SilentListener
{
public:
    SilentListener()
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        // The port in address is still 0, so bind picks a free one and getsockname writes it back
        // into the same structure. The chain stops at the first failure, which leaves m_port at 0.
        if (m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            listen(m_fd, 4) == 0 && getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        {
            m_port = ntohs(address.sin_port);
        }
    }
    ~SilentListener()
    {
        if (m_fd >= 0)
        {
            close(m_fd);
        }
    }
    // A copy would share the descriptor, and both destructors would close it.
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    std::string Url() const { return "opc.tcp://127.0.0.1:" + std::to_string(m_port); }
    // Port 0 is never a bound port, so it serves as the sign that the constructor failed.
    bool Listening() const { return m_port != 0; }

private:
    int m_fd = -1;
    unsigned short m_port = 0;
};

} // namespace

/* The asynchronous connect has no waiter: without a limit of its own, a
 * server that takes the connection and never answers held it for ever. Its
 * network timeout ends it: the connection is disconnected, the callback hears
 * Disconnected with BadTimeout once and nothing after. A connect answered in
 * time is left alone by the limit. */
TEST_F(ChannelFixture, AsynchronousConnectToAServerThatNeverAnswersEndsAfterTheNetworkTimeout)
{
    fake.onConnect = FakeConnection::OnConnect::Nothing;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(BeginConnect("opc.tcp://127.0.0.1:4840", 1, &empty, &empty, &empty, 300), OpcUa_Good);
    ASSERT_TRUE(WaitForEvents(events, 1, std::chrono::seconds(20)));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(290));
    {
        // The timeout is reported while this thread only polls, so the entry was written by
        // another thread and is read under the lock.
        std::lock_guard<std::mutex> lock(events.mutex);
        EXPECT_EQ(events.calls[0], std::make_pair(eOpcUa_Channel_Event_Disconnected, OpcUa_BadTimeout));
    }
    EXPECT_EQ(fake.disconnects.load(), 1);
    /* a late answer reaches nobody */
    fake.Raise(OpcUa_ConnectionEvent_Connected, OpcUa_Good);
    EXPECT_EQ(events.Count(), 1u);

    /* answered in time: the limit passes without a word */
    Events answered;
    fake.onConnect = FakeConnection::OnConnect::Connected;
    // Reuses the channel whose first connect timed out, now with a limit of 100 ms and a separate
    // record.
    ASSERT_EQ(OpcUa_Channel_BeginConnect(channel, "opc.tcp://127.0.0.1:4840", &empty, &empty, &empty, nullptr, &policy,
                                         600000, 1, 100, Events::Callback, &answered),
              OpcUa_Good);
    ASSERT_TRUE(WaitForEvents(answered, 1, std::chrono::seconds(20)));
    // Four times the limit of 100 ms, so a limit that was not cancelled would have shown itself as
    // a second call.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ASSERT_EQ(answered.Count(), 1u);
    EXPECT_EQ(answered.calls[0].first, eOpcUa_Channel_Event_Connected);
    // Still the one disconnect from the first half: the answered connect was not taken down.
    EXPECT_EQ(fake.disconnects.load(), 1);
}

/* The same over the real UA TCP and secure connections: the peer takes the
 * TCP connection and never answers the Hello. */
TEST_F(ChannelFixture, AsynchronousConnectToASilentListenerEndsAfterTheNetworkTimeout)
{
    SilentListener listener;
    ASSERT_TRUE(listener.Listening());
    // Gets no connection factory, so unlike the fixture's channel it builds its own connections.
    OpcUa_Channel real = nullptr;
    ASSERT_EQ(OpcUa_Channel_Create(&real, OpcUa_Channel_SerializerType_Binary), OpcUa_Good);
    Events silent;
    const std::string url = listener.Url();
    const auto start = std::chrono::steady_clock::now();
    /* started: the real connections answer GoodCompletesAsynchronously */
    EXPECT_FALSE(OpcUa_IsBad(OpcUa_Channel_BeginConnect(real, url.c_str(), &empty, &empty, &empty, nullptr, &policy,
                                                        600000, 1, 500, Events::Callback, &silent)));
    // These checks are EXPECT so that the delete below is always reached. Leaving the test early
    // would let the channel outlive the record its callback writes to.
    EXPECT_TRUE(WaitForEvents(silent, 1, std::chrono::seconds(20)));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(490));
    EXPECT_LT(elapsed, std::chrono::seconds(20));
    // Deleted before the record is examined, so the single call expected below also shows that the
    // delete reports nothing more.
    OpcUa_Channel_Delete(&real);
    {
        std::lock_guard<std::mutex> lock(silent.mutex);
        // Reads the size directly because Count would lock the mutex that is held here.
        ASSERT_EQ(silent.calls.size(), 1u);
        EXPECT_EQ(silent.calls[0], std::make_pair(eOpcUa_Channel_Event_Disconnected, OpcUa_BadTimeout));
    }
    EXPECT_EQ(silent.Count(), 1u);
}

TEST_F(ChannelFixture, DisconnectThatTimesOutDisconnectsTheTransportAndForgetsItsRecord)
{
    FakeConnection transport;
    // Set before the connect, since that is when the channel asks the factory for its connections.
    factory.transport = &transport;
    fake.onConnect = FakeConnection::OnConnect::Nothing;
    // The disconnect that follows the connect timeout gets no answer either. The channel then has
    // to fall back on disconnecting the transport, while the caller still receives the timeout of
    // the connect.
    fake.raiseDisconnectedOnDisconnect = false;
    EXPECT_EQ(Connect(200), OpcUa_BadTimeout);
    EXPECT_EQ(transport.disconnects.load(), 1);
    fake.Raise(OpcUa_ConnectionEvent_Disconnected, OpcUa_Good);
    fake.Raise(OpcUa_ConnectionEvent_Error, OpcUa_BadDisconnect);
    EXPECT_EQ(events.Count(), 0u);
    // The transport is a local that is gone before TearDown runs, so the channel has to release it
    // here.
    OpcUa_Channel_Delete(&channel);
    EXPECT_EQ(transport.deletes.load(), 1);
    EXPECT_EQ(fake.deletes.load(), 1);
}

TEST_F(ChannelFixture, DisconnectWaitsForTheConnection)
{
    ASSERT_EQ(Connect(), OpcUa_Good);
    EXPECT_EQ(OpcUa_Channel_Disconnect(channel), OpcUa_Good);
    EXPECT_EQ(fake.disconnects.load(), 1);
    /* the user's callback was replaced by the disconnect's own */
    EXPECT_EQ(events.Count(), 0u);
    // The synchronous disconnect has returned and its record is finished, so a late event must
    // reach neither that record nor the user's callback.
    fake.Raise(OpcUa_ConnectionEvent_Connected, OpcUa_Good);
    EXPECT_EQ(events.Count(), 0u);
}

TEST_F(ChannelFixture, InvokeWithoutConnectionAndAfterAFailedConnect)
{
    OpcUa_Void* response = nullptr;
    OpcUa_EncodeableType* type = nullptr;
    // Nothing was ever connected, so all three ways of sending answer BadServerNotConnected.
    EXPECT_EQ(ReadSync(channel, 0, &response, &type), OpcUa_BadServerNotConnected);
    OpcUa_ReadRequest request;
    OpcUa_ReadRequest_Initialize(&request);
    auto ignore = [](OpcUa_Channel, OpcUa_Void*, OpcUa_EncodeableType*, OpcUa_Void*, OpcUa_StatusCode) {
        return OpcUa_Good;
    };
    EXPECT_EQ(OpcUa_Channel_BeginInvokeService(channel, "Read", &request, &OpcUa_ReadRequest_EncodeableType, ignore,
                                               nullptr),
              OpcUa_BadServerNotConnected);
    OpcUa_Byte byte = 0;
    OpcUa_ByteString bytes{1, &byte};
    EXPECT_EQ(OpcUa_Channel_BeginSendEncodedRequest(channel, &bytes, 0, OpcUa_Channel_OnResponse, nullptr),
              OpcUa_BadServerNotConnected);

    // A failed connect leaves the channel holding its connection. The invoke therefore gets as far
    // as the send and returns that call's BadInvalidState, not BadServerNotConnected.
    fake.connectEventStatus = OpcUa_BadCertificateInvalid;
    fake.beginSendResult = OpcUa_BadInvalidState; /* what the secure connection answers when not open */
    ASSERT_EQ(Connect(), OpcUa_BadCertificateInvalid);
    EXPECT_EQ(ReadSync(channel, 0, &response, &type), OpcUa_BadInvalidState);
    EXPECT_EQ(response, nullptr);
    // The refused send left no request behind that could be answered later.
    EXPECT_TRUE(fake.pending.empty());
}

TEST_F(ChannelFixture, SynchronousInvokeDecodesTheResponseWithTheHintAsTimeout)
{
    ASSERT_EQ(Connect(), OpcUa_Good);
    Bytes answer = ReadResponseBytes(77);
    std::vector<OpcUa_UInt32> timeouts;
    // Captures answer and timeouts by reference. It notes the timeout that arrived with each
    // request and answers with the prepared bytes.
    fake.responder = [&](FakeConnection& self, const Sent& sent) {
        timeouts.push_back(sent.timeout);
        FakeConnection::Answer(sent, &self.generic, OpcUa_Good, &answer);
    };
    // A hint of 0 must reach the connection as 0 and not be replaced by a default.
    for (OpcUa_UInt32 hint : {0u, 1234u})
    {
        OpcUa_Void* response = nullptr;
        OpcUa_EncodeableType* type = nullptr;
        ASSERT_EQ(ReadSync(channel, hint, &response, &type), OpcUa_Good);
        ASSERT_NE(type, nullptr);
        ASSERT_EQ(type->TypeId, OpcUa_ReadResponse_EncodeableType.TypeId);
        auto* read = static_cast<OpcUa_ReadResponse*>(response);
        EXPECT_EQ(read->ResponseHeader.RequestHandle, 77u);
        ASSERT_EQ(read->NoOfResults, 1);
        EXPECT_EQ(read->Results[0].StatusCode, OpcUa_BadNodeIdUnknown);
        DeleteResponse(response, type);
    }
    EXPECT_EQ(timeouts, (std::vector<OpcUa_UInt32>{0u, 1234u}));
}

TEST_F(ChannelFixture, CompletionStatusesOfTheConnection)
{
    ASSERT_EQ(Connect(), OpcUa_Good);
    // Handle 1 differs from the 77 that ReadSync sends, and the last case still expects the
    // response: the channel does not compare the two.
    Bytes good = ReadResponseBytes(1);
    Bytes garbage = {0x01, 0x00, 0x78, 0x02, 0xFF, 0xFF};
    // The first half of a valid response, so decoding starts normally and then runs out of data.
    Bytes truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
    // An expected value of 0 stands for any bad status except BadUnknownResponse, which is kept
    // for a Good completion without a body. A body that comes with a bad status is ignored.
    // 0x40920000 has the severity bits of an uncertain status, which is not bad, so the response
    // is decoded and the status passed on with it.
    struct Case
    {
        OpcUa_StatusCode status;
        Bytes* body;
        OpcUa_StatusCode expected;
        bool hasResponse;
    } cases[] = {
        {OpcUa_BadTimeout, nullptr, OpcUa_BadTimeout, false},
        {OpcUa_BadDisconnect, nullptr, OpcUa_BadDisconnect, false},
        {OpcUa_BadTimeout, &good, OpcUa_BadTimeout, false},
        {OpcUa_Good, nullptr, OpcUa_BadUnknownResponse, false},
        {OpcUa_Good, &truncated, 0 /* the decoder's status */, false},
        {OpcUa_Good, &garbage, 0, false},
        {0x40920000u, &good, 0x40920000u, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.status);
        fake.responder = [&](FakeConnection& self, const Sent& sent) {
            FakeConnection::Answer(sent, &self.generic, c.status, c.body);
        };
        OpcUa_Void* response = nullptr;
        OpcUa_EncodeableType* type = nullptr;
        const OpcUa_StatusCode status = ReadSync(channel, 0, &response, &type);
        if (c.expected == 0)
        {
            EXPECT_TRUE(OpcUa_IsBad(status)) << std::hex << status;
            EXPECT_NE(status, OpcUa_BadUnknownResponse);
        }
        else
        {
            EXPECT_EQ(status, c.expected);
        }
        EXPECT_EQ(response != nullptr, c.hasResponse);
        DeleteResponse(response, type);
    }
}

TEST_F(ChannelFixture, AsynchronousInvokeAnswersOnceSentAndTheCallbackOwnsTheResponse)
{
    ASSERT_EQ(Connect(), OpcUa_Good);
    struct Seen
    {
        OpcUa_Void* response = nullptr;
        OpcUa_EncodeableType* type = nullptr;
        OpcUa_StatusCode status = 0;
        OpcUa_Channel channel = nullptr;
        int calls = 0;
    } seen;
    // Captures nothing, so it converts to the plain function pointer the API takes; its state
    // travels through data instead.
    auto callback = [](OpcUa_Channel channel, OpcUa_Void* response, OpcUa_EncodeableType* type, OpcUa_Void* data,
                       OpcUa_StatusCode status) {
        auto* s = static_cast<Seen*>(data);
        s->calls++;
        s->channel = channel;
        s->response = response;
        s->type = type;
        s->status = status;
        return OpcUa_Good;
    };
    OpcUa_ReadRequest request;
    OpcUa_ReadRequest_Initialize(&request);
    request.RequestHeader.TimeoutHint = 500;
    ASSERT_EQ(OpcUa_Channel_BeginInvokeService(channel, "Read", &request, &OpcUa_ReadRequest_EncodeableType, callback,
                                               &seen),
              OpcUa_Good);
    // No responder is set, so the request waits in the fake and the callback has not run yet. The
    // answer below runs it before returning.
    ASSERT_EQ(fake.pending.size(), 1u);
    EXPECT_EQ(fake.pending[0].timeout, 500u);
    EXPECT_EQ(seen.calls, 0);
    Bytes answer = ReadResponseBytes(9);
    FakeConnection::Answer(fake.pending[0], &fake.generic, OpcUa_Good, &answer);
    ASSERT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.channel, channel);
    EXPECT_EQ(seen.status, OpcUa_Good);
    ASSERT_NE(seen.type, nullptr);
    ASSERT_EQ(seen.type->TypeId, OpcUa_ReadResponse_EncodeableType.TypeId);
    EXPECT_EQ(static_cast<OpcUa_ReadResponse*>(seen.response)->ResponseHeader.RequestHandle, 9u);
    // The channel handed the response over to the callback, so the test has to free it.
    DeleteResponse(seen.response, seen.type);

    /* a failure reaches the callback without a response */
    seen = Seen{};
    ASSERT_EQ(OpcUa_Channel_BeginInvokeService(channel, "Read", &request, &OpcUa_ReadRequest_EncodeableType, callback,
                                               &seen),
              OpcUa_Good);
    // Answered requests stay in the list, so the second one is at index 1.
    FakeConnection::Answer(fake.pending[1], &fake.generic, OpcUa_BadDisconnect, nullptr);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.status, OpcUa_BadDisconnect);
    EXPECT_EQ(seen.response, nullptr);
}

TEST_F(ChannelFixture, EncodedRequestGoesOutAsItsBytes)
{
    ASSERT_EQ(Connect(), OpcUa_Good);
    OpcUa_Byte raw[] = {1, 2, 3, 4, 5};
    OpcUa_ByteString bytes{5, raw};
    auto onResponse = [](OpcUa_Connection*, OpcUa_Void*, OpcUa_StatusCode, OpcUa_InputStream**) {
        return OpcUa_Good;
    };
    ASSERT_EQ(OpcUa_Channel_BeginSendEncodedRequest(channel, &bytes, 42, onResponse, nullptr), OpcUa_Good);
    ASSERT_EQ(fake.pending.size(), 1u);
    EXPECT_EQ(fake.pending[0].body, Bytes(raw, raw + 5));
    EXPECT_EQ(fake.pending[0].timeout, 42u);
    // Length -1 would be the null ByteString; -2 is no valid length and is refused even though the
    // data pointer is set.
    OpcUa_ByteString negative{-2, raw};
    EXPECT_EQ(OpcUa_Channel_BeginSendEncodedRequest(channel, &negative, 42, onResponse, nullptr),
              OpcUa_BadInvalidArgument);
}

TEST_F(ChannelFixture, UsedServerCertificateOnlyForHttps)
{
    OpcUa_ByteString certificate{-1, nullptr};
    OpcUa_StatusCode validation = 0;
    ASSERT_EQ(Connect(), OpcUa_Good);
    // The connection is up, so the refusal comes from the opc.tcp scheme and not from a missing
    // connection.
    EXPECT_EQ(OpcUa_Channel_GetUsedServerCertificate(channel, &certificate, &validation), OpcUa_BadNotSupported);
}

TEST(AsyncCallState, WaitEndsWithTheStatusOrTimesOut)
{
    // A plain TEST has no fixture, so this object keeps the stack initialised for the length of
    // the test.
    StackTest::StackUp stack;
    OpcUa_AsyncCallState* state = nullptr;
    ASSERT_EQ(OpcUa_AsyncCallState_Create(nullptr, nullptr, nullptr, &state), OpcUa_Good);
    EXPECT_EQ(state->Status, OpcUa_BadWaitingForResponse);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(OpcUa_AsyncCallState_WaitForCompletion(state, 100), OpcUa_BadTimeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(95));
    // The wait that timed out marks the record as abandoned, replacing the BadWaitingForResponse
    // it was created with.
    EXPECT_EQ(state->Status, OpcUa_BadOperationAbandoned);
    OpcUa_AsyncCallState_Delete(&state);
    EXPECT_EQ(state, nullptr);

    ASSERT_EQ(OpcUa_AsyncCallState_Create(nullptr, nullptr, nullptr, &state), OpcUa_Good);
    std::thread signaller([state] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The low 16 bits are set on purpose. The wait returns only the code part: 0x00A31234
        // becomes 0x00A30000.
        OpcUa_AsyncCallState_SignalCompletion(state, 0x00A31234u);
    });
    // A timeout of 0 does not mean giving up at once: the signal comes about 20 ms later and the
    // wait still has to receive it.
    EXPECT_EQ(OpcUa_AsyncCallState_WaitForCompletion(state, 0), 0x00A30000u);
    // The thread uses the record, so it must have ended before the record is deleted.
    signaller.join();
    OpcUa_AsyncCallState_Delete(&state);
}

/* Sends and connection events at once: the connection raises its events under
 * its own mutex and takes that mutex when a request is handed to it, as the
 * secure connection does. A channel that called into the connection under the
 * channel mutex would deadlock here. */
TEST_F(ChannelFixture, SendsAndEventsAtOnceDoNotDeadlock)
{
    ASSERT_EQ(Connect(), OpcUa_Good);
    Bytes answer = ReadResponseBytes(5);
    fake.responder = [&](FakeConnection& self, const Sent& sent) {
        FakeConnection::Answer(sent, &self.generic, OpcUa_Good, &answer);
    };
    std::atomic<bool> stop{false};
    std::atomic<bool> raising{false};
    std::atomic<int> failures{0};
    // Runs the whole exchange in a task of its own, so that the test thread can notice with a time
    // limit that it is stuck.
    auto work = std::async(std::launch::async, [&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < 2; ++t)
        {
            threads.emplace_back([&] {
                /* the sends start once events are being raised: on a loaded
                 * machine they could all be over before the raiser ran */
                while (!raising)
                {
                    std::this_thread::yield();
                }
                // Two threads with 300 calls each make 600 invokes while events keep coming.
                for (int i = 0; i < 300; ++i)
                {
                    OpcUa_Void* response = nullptr;
                    OpcUa_EncodeableType* type = nullptr;
                    if (ReadSync(channel, 0, &response, &type) != OpcUa_Good)
                    {
                        failures++;
                    }
                    DeleteResponse(response, type);
                }
            });
        }
        threads.emplace_back([&] {
            while (!stop)
            {
                fake.Raise(OpcUa_ConnectionEvent_Connected, OpcUa_Good);
                // Set only after the first event has been raised, so the senders start with at
                // least one event delivered, which the count at the end relies on.
                raising = true;
            }
        });
        // The senders are joined first and the raiser is stopped after them, so events keep coming
        // for as long as requests are sent.
        threads[0].join();
        threads[1].join();
        stop = true;
        threads[2].join();
    });
    if (work.wait_for(std::chrono::seconds(120)) != std::future_status::ready)
    {
        ADD_FAILURE() << "sends and events deadlocked";
        // Returning is no way out: the destructor of a future from std::async waits for its task,
        // so a deadlocked one would hang the test run for ever.
        std::abort();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(events.Count(), 0u);
}

}  // namespace channel_test
