/* The endpoint on the real secure and UA TCP listeners over loopback, seen
 * from a raw socket: the refusals a client only learns from the ERR message
 * (peers like node-opcua do not show its status). The endpoint offers
 * Basic256Sha256 SignAndEncrypt only, no None; the client's chunks come from
 * the stack's own chunk stream. */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "../securelistener/listener_harness.h"
#include "opcua_endpoint.h"
#include "endpoint_test_support.h"
#include "opcua_p_socketmanager.h"
#include "opcua_tcplistener.h"
#include "platforms/linux/pki_test_support.h"
#include "utils/log_capture.h"

namespace endpoint_wire_test {

namespace {

using namespace ListenerTest;

constexpr int kWaitSeconds = 5;

Identity& endpointIdentity()
{
    static Identity id = makeIdentity("Ostrik endpoint wire server");
    return id;
}

Identity& strangerIdentity()
{
    static Identity id = makeIdentity("Ostrik endpoint wire stranger");
    return id;
}

int connectTo(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    timeval timeout{kWaitSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    return fd;
}

bool sendAll(int fd, const Bytes& bytes)
{
    return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

Bytes readExactly(int fd, size_t size)
{
    Bytes all;
    while (all.size() < size) {
        uint8_t buffer[4096];
        const ssize_t n = recv(fd, buffer, std::min(sizeof(buffer), size - all.size()), 0);
        if (n <= 0) {
            break;
        }
        all.insert(all.end(), buffer, buffer + n);
    }
    return all;
}

/* One whole UA TCP message; empty when the connection ended. */
Bytes readChunk(int fd)
{
    Bytes header = readExactly(fd, 8);
    if (header.size() < 8) {
        return {};
    }
    const size_t size = SecureTest::getUInt32(header, 4);
    if (size < 8 || size > kChunkLength) {
        return {};
    }
    Bytes rest = readExactly(fd, size - 8);
    header.insert(header.end(), rest.begin(), rest.end());
    return header;
}

Bytes hello()
{
    const std::string url = "opc.tcp://127.0.0.1";
    Bytes chunk = {'H', 'E', 'L', 'F', 0, 0, 0, 0};
    for (OpcUa_UInt32 value : {0u, 65536u, 65536u, 0u, 0u, static_cast<OpcUa_UInt32>(url.size())}) {
        for (int i = 0; i < 4; ++i) {
            chunk.push_back(static_cast<OpcUa_Byte>(value >> (8 * i)));
        }
    }
    chunk.insert(chunk.end(), url.begin(), url.end());
    SecureTest::putUInt32(chunk, 4, static_cast<OpcUa_UInt32>(chunk.size()));
    return chunk;
}

/* The status of an ERR message: "ERRF", size, status, reason. */
OpcUa_StatusCode errStatus(const Bytes& message)
{
    if (message.size() < 16 || std::string(message.begin(), message.begin() + 4) != "ERRF") {
        return OpcUa_Good;
    }
    return SecureTest::getUInt32(message, 8);
}

class EndpointWire : public ::testing::Test {
protected:
    void SetUp() override { offer(kSha256, 4); /* SignAndEncrypt */ }
    void offer(const char* offeredPolicy, OpcUa_UInt16 modes, Identity* keyOf = nullptr)
    {
        ASSERT_TRUE(stack.ok());
        OpcUa_String_Initialize(&policy.sSecurityPolicyUri);
        OpcUa_String_AttachReadOnly(&policy.sSecurityPolicyUri, offeredPolicy);
        policy.uMessageSecurityModes = modes;
        policy.pbsClientCertificate = nullptr;
        certificate = SecureTest::over(endpointIdentity().certificate);
        key = (keyOf != nullptr ? *keyOf : endpointIdentity()).key();
        ASSERT_EQ(OpcUa_Endpoint_Create(&endpoint, 1, nullptr), OpcUa_Good);
        ASSERT_EQ(OpcUa_Endpoint_Open(endpoint, "opc.tcp://127.0.0.1:0", OpcUa_False, &EndpointWire::onEvent, this,
                                      &certificate, &key, &store.config, 1, &policy),
                  OpcUa_Good);
        auto* tcp = static_cast<OpcUa_TcpListener*>(endpoint->TransportListener->Handle);
        port = static_cast<OpcUa_InternalSocket*>(tcp->Socket)->usPort;
        ASSERT_NE(port, 0);
    }
    void TearDown() override
    {
        if (endpoint != nullptr) {
            EXPECT_EQ(OpcUa_Endpoint_Close(endpoint), OpcUa_Good);
            OpcUa_Endpoint_Delete(&endpoint);
        }
    }

    /* A client through HEL/ACK and a None OPN (one for discovery alone
     * where None is not offered). */
    void openNone(int fd, Client& client)
    {
        ASSERT_TRUE(sendAll(fd, client.opn()));
        ASSERT_EQ(client.acceptOpn(readChunk(fd)), OpcUa_Good);
        EXPECT_NE(client.token.ChannelId, 0u);
    }

    /* A raw client through HEL/ACK. */
    int handshake()
    {
        int fd = connectTo(port);
        EXPECT_GE(fd, 0);
        if (fd >= 0) {
            EXPECT_TRUE(sendAll(fd, hello()));
            EXPECT_EQ(readChunk(fd).size(), 28u);
        }
        return fd;
    }

    /* A raw client through HEL/ACK, then the OPN of a client with the
     * stranger's certificate (SignAndEncrypt, to the endpoint's
     * certificate): the connection in *fd, the chunk answered in *answer. */
    void strangerOpn(int* fd, Bytes* answer)
    {
        *fd = handshake();
        ASSERT_GE(*fd, 0);
        int own = 0;
        Client client(codec, &own, kSha256, OpcUa_SecureChannel_Mode_SignAndEncrypt, &strangerIdentity(),
                      &endpointIdentity());
        const Bytes opn = client.opn();
        ASSERT_FALSE(opn.empty());
        ASSERT_TRUE(sendAll(*fd, opn));
        *answer = readChunk(*fd);
    }

    static OpcUa_StatusCode onEvent(OpcUa_Endpoint*, OpcUa_Void*, eOpcUa_Endpoint_Event, OpcUa_StatusCode,
                                    OpcUa_UInt32, OpcUa_ByteString*, OpcUa_String*, OpcUa_UInt16)
    {
        return OpcUa_Good;
    }

    SecureTest::StackScope stack;
    PkiTest::Store store; /* trusts nobody */
    OpcUa_Endpoint_SecurityPolicyConfiguration policy{};
    OpcUa_ByteString certificate{};
    OpcUa_Key key{};
    OpcUa_Endpoint* endpoint = nullptr;
    uint16_t port = 0;
    /* The client's chunks are encoded with the harness' codec; this secure
     * listener only lends its encoder and stays on its fake transport. */
    Server codec{endpointIdentity(), &store.config, false};
};

TEST_F(EndpointWire, ADiscoveryOnlyChannelRefusesOtherServicesWithAnErr)
{
    int fd = handshake();
    ASSERT_GE(fd, 0);
    int own = 0;
    Client client(codec, &own, kNone, OpcUa_SecureChannel_Mode_None);
    /* None is not offered, yet the OPN opens a channel for discovery. */
    ASSERT_NO_FATAL_FAILURE(openNone(fd, client));

    /* Discovery passes and is answered (no server functions here: a fault). */
    for (const Bytes& chunk : client.getEndpoints()) {
        ASSERT_TRUE(sendAll(fd, chunk));
    }
    const Bytes answer = readChunk(fd);
    ASSERT_EQ(errStatus(answer), OpcUa_Good);
    OpcUa_UInt32 type = 0;
    ASSERT_EQ(client.acceptMsg({answer}, &type), OpcUa_Good);

    for (const Bytes& chunk : client.read()) {
        ASSERT_TRUE(sendAll(fd, chunk));
    }
    const Bytes err = readChunk(fd);
    ASSERT_GE(err.size(), 16u);
    EXPECT_EQ(errStatus(err), OpcUa_BadServiceUnsupported);
    EXPECT_TRUE(readChunk(fd).empty()) << "the connection stays open after the ERR";
    close(fd);
}

TEST_F(EndpointWire, AnUntrustedClientCertificateIsRefusedWithoutNamingTheReason)
{
    int fd = -1;
    Bytes err;
    ASSERT_NO_FATAL_FAILURE(strangerOpn(&fd, &err));
    ASSERT_GE(err.size(), 16u);
    /* The endpoint registers a secure channel callback, so the certificate
     * code (BadCertificateUntrusted) stays on the server side. */
    EXPECT_EQ(errStatus(err), OpcUa_BadSecurityChecksFailed);
    EXPECT_TRUE(readChunk(fd).empty()) << "the connection stays open after the ERR";
    close(fd);
}

/* The endpoint's certificate with the key of another pair, the client
 * trusted: the OPN that the client encrypted for the certificate does not
 * decrypt with the key. The peer learns a standard code
 * (BadSecurityChecksFailed), never the stack's own BadSignatureInvalid. */
class EndpointWireWrongKey : public EndpointWire {
protected:
    void SetUp() override
    {
        std::ofstream(store.trust() + "/stranger.der", std::ios::binary)
            .write(reinterpret_cast<const char*>(strangerIdentity().certificate.data()),
                   static_cast<std::streamsize>(strangerIdentity().certificate.size()));
        offer(kSha256, 4, &strangerIdentity());
    }
};

TEST_F(EndpointWireWrongKey, AFailedSignatureCheckReachesThePeerAsAStandardCode)
{
    int fd = -1;
    Bytes err;
    ASSERT_NO_FATAL_FAILURE(strangerOpn(&fd, &err));
    ASSERT_GE(err.size(), 16u);
    EXPECT_EQ(errStatus(err), OpcUa_BadSecurityChecksFailed);
    close(fd);
}

/* The same endpoint offering None. */
class EndpointWireNone : public EndpointWire {
protected:
    void SetUp() override { offer(kNone, 1); }
};

/* A request whose header decodes but whose body does not (a Call argument
 * of a type that may not stand there) is answered with a ServiceFault
 * BadDecodingError for its request handle; the channel stays and serves
 * the next request. */
TEST_F(EndpointWireNone, AnUndecodableArgumentIsAnsweredWithAFaultAndTheChannelStays)
{
    int fd = handshake();
    ASSERT_GE(fd, 0);
    int own = 0;
    Client client(codec, &own, kNone, OpcUa_SecureChannel_Mode_None);
    ASSERT_NO_FATAL_FAILURE(openNone(fd, client));

    for (const Bytes& chunk : client.msgBytes(EndpointTest::CallWithAVariantScalarOfTypeVariant(41))) {
        ASSERT_TRUE(sendAll(fd, chunk));
    }
    Bytes answer = readChunk(fd);
    ASSERT_EQ(errStatus(answer), OpcUa_Good) << "no ERR";
    OpcUa_UInt32 type = 0;
    OpcUa_ResponseHeader header;
    OpcUa_ResponseHeader_Initialize(&header);
    ASSERT_EQ(client.acceptMsg({answer}, &type, &header), OpcUa_Good);
    EXPECT_EQ(type, OpcUa_ServiceFault_EncodeableType.TypeId);
    EXPECT_EQ(header.ServiceResult, OpcUa_BadDecodingError);
    EXPECT_EQ(header.RequestHandle, 41u);

    /* the channel still serves: this endpoint has no server functions, so a fault again */
    for (const Bytes& chunk : client.read()) {
        ASSERT_TRUE(sendAll(fd, chunk));
    }
    answer = readChunk(fd);
    ASSERT_EQ(errStatus(answer), OpcUa_Good) << "no ERR";
    ASSERT_EQ(client.acceptMsg({answer}, &type, &header), OpcUa_Good);
    EXPECT_EQ(header.ServiceResult, OpcUa_BadNotImplemented);
    close(fd);
}

/* A request whose message ends inside its type id or its request header has
 * no request handle to answer: the channel ends with an ERR BadDecodingError
 * (not the decoder's own status for running dry), and a Warning record names
 * the part that was cut. */
TEST_F(EndpointWireNone, ARequestCutInsideItsHeaderEndsTheChannelWithBadDecodingError)
{
    OpcUa_ReadRequest request;
    OpcUa_ReadRequest_Initialize(&request);
    request.RequestHeader.RequestHandle = 7;
    OpcUa_String_AttachReadOnly(&request.RequestHeader.AuditEntryId, "abcdefgh");
    const Bytes whole = EndpointTest::EncodeMessage(&request, &OpcUa_ReadRequest_EncodeableType);
    /* a four-byte type id, then the header: token 2, Timestamp 8, RequestHandle 4, ReturnDiagnostics 4,
     * AuditEntryId 4 + 8, TimeoutHint 4, AdditionalHeader 3 */
    ASSERT_GE(whole.size(), 41u);
    ASSERT_EQ(whole[0], 0x01);
    const struct {
        size_t kept;
        const char* part;
    } cuts[] = {
        {3, "its TypeId"},
        {10, "its RequestHeader.Timestamp (a ReadRequest)"},
        {16, "its RequestHeader.RequestHandle (a ReadRequest)"},
        {28, "its RequestHeader.AuditEntryId (a ReadRequest)"},
        {39, "its RequestHeader.AdditionalHeader (a ReadRequest)"},
    };
    for (const auto& cut : cuts) {
        SCOPED_TRACE(cut.part);
        LogCapture log;
        int fd = handshake();
        ASSERT_GE(fd, 0);
        int own = 0;
        Client client(codec, &own, kNone, OpcUa_SecureChannel_Mode_None);
        ASSERT_NO_FATAL_FAILURE(openNone(fd, client));
        for (const Bytes& chunk : client.msgBytes(Bytes(whole.begin(), whole.begin() + cut.kept))) {
            ASSERT_TRUE(sendAll(fd, chunk));
        }
        const Bytes err = readChunk(fd);
        ASSERT_GE(err.size(), 16u);
        EXPECT_EQ(errStatus(err), OpcUa_BadDecodingError);
        EXPECT_TRUE(readChunk(fd).empty()) << "the connection ends after the ERR";
        close(fd);
        size_t naming = 0;
        for (const CapturedRecord& record : log.records()) {
            if (record.message.find(std::string("the message ends inside ") + cut.part) != std::string::npos &&
                record.message.find("BadDecodingError") != std::string::npos) {
                ++naming;
            }
        }
        EXPECT_EQ(naming, 1u);
    }
}

} // namespace

}  // namespace endpoint_wire_test
