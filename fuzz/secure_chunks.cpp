// Secure conversation chunks come from peers: the header type, both security
// headers and AppendInput must take any bytes, and a chunk that passes its
// signature must still be checked for padding, sequence number and request
// id without reading out of bounds. The first input byte picks the road:
//   0  raw MSG/CLO chunks on a channel of policy None
//   1  raw chunks on Basic256Sha256 SignAndEncrypt (fixed keys)
//   2  raw chunks on Basic256Sha256 Sign
//   3  a raw OPN chunk (asymmetric header, then AppendInput under None)
//   4  chunks whose plaintext the input chooses, signed and encrypted with the
//      peer's fixed keys, so that the checks behind the signature are reached
//   5  a chunk sequence on one connection of a secure listener offering None
//      and Basic256Sha256; with bit 0 of the second byte set, a proper OPN
//      under None comes first and the pieces become MSG/CLO chunks of that
//      channel whose fields the input chooses. Afterwards the connection
//      closes and the expiry timer runs: every channel must be gone, which
//      only happens when every reference taken was given back. With bit 1
//      set, an endpoint on the full service table sits on that secure
//      listener, so complete messages are decoded and dispatched by it.
// First bytes from 0xF8 up play a hostile server against the client secure
// connection under None (every request it sent must complete exactly once):
//   0xF8, 0xF9  raw answers to its Issue OPN
//   0xFA, 0xFB  OPN chunks of a correct header around the input's body
//   0xFC, 0xFD  raw MSG and abort chunks on an open channel
//   0xFE, 0xFF  chunks forged with the channel's token, sequence and request
//               ids from the input
// Several chunks are separated by a two-byte length each.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <cstdlib>
#include <memory>

#include "opcua_endpoint.h"
#include "opcua_endpoint_internal.h"
#include "tests/stack/securechannel/secure_pair.h"
#include "tests/stack/securelistener/listener_harness.h"
#include "tests/stack/securechannel/secure_server.h"

namespace {

using namespace SecureTest;

struct World {
    StackScope stack;
    ChannelPair none{OpcUa_SecurityPolicy_None, OpcUa_SecureChannel_Mode_None};
    ChannelPair encrypt{OpcUa_SecurityPolicy_Basic256Sha256, OpcUa_SecureChannel_Mode_SignAndEncrypt};
    ChannelPair sign{OpcUa_SecurityPolicy_Basic256Sha256, OpcUa_SecureChannel_Mode_Sign};
};

World& world()
{
    static World w;
    return w;
}

/* Splits the rest of the input into pieces of a two-byte length each. */
std::vector<Bytes> pieces(const uint8_t* data, size_t size)
{
    std::vector<Bytes> out;
    while (size >= 2 && out.size() < 8) {
        size_t length = static_cast<size_t>(data[0]) | (static_cast<size_t>(data[1]) << 8);
        data += 2;
        size -= 2;
        if (length > size) {
            length = size;
        }
        out.emplace_back(data, data + length);
        data += length;
        size -= length;
    }
    return out;
}

void receiveAll(OpcUa_SecureChannel* server, const std::vector<Bytes>& chunks)
{
    server->LastReceivedSequenceNumber = 0xFFFFFFFFu;
    OpcUa_Stream* message = nullptr;
    for (const Bytes& chunk : chunks) {
        if (receiveChunk(server, chunk, &message, 4) != OpcUa_Good) {
            break;
        }
    }
    if (message != nullptr) {
        (void)readAll(message);
    }
    OpcUa_Stream_Delete(&message);
}

void receiveOpn(const Bytes& chunk, OpcUa_SecureChannel* channel)
{
    Bytes copy = chunk;
    copy.push_back(0);
    OpcUa_InputStream* transport = nullptr;
    if (OpcUa_MemoryStream_CreateReadable(copy.data(), static_cast<OpcUa_UInt32>(chunk.size()), &transport) !=
        OpcUa_Good) {
        return;
    }
    OpcUa_UInt32 type = 0, channelId = 0;
    OpcUa_String uri;
    OpcUa_ByteString sender, print;
    OpcUa_String_Initialize(&uri);
    OpcUa_ByteString_Initialize(&sender);
    OpcUa_ByteString_Initialize(&print);
    OpcUa_InputStream* message = nullptr;
    if (OpcUa_SecureStream_CheckInputHeaderType(transport, &type) == OpcUa_Good &&
        OpcUa_SecureStream_DecodeAsymmetricSecurityHeader(transport, &channelId, &uri, &sender, &print) == OpcUa_Good &&
        OpcUa_SecureStream_CreateOpenSecureChannelInput(channel->CurrentCryptoProvider, OpcUa_SecureChannel_Mode_None,
                                                        nullptr, nullptr, &sender, &print, 1, &message) == OpcUa_Good) {
        channel->LastReceivedSequenceNumber = 0xFFFFFFFFu;
        if (OpcUa_SecureStream_AppendInput(transport, message, nullptr, nullptr, nullptr,
                                           channel->CurrentCryptoProvider, channel) == OpcUa_Good) {
            (void)readAll(message);
        }
    }
    OpcUa_Stream_Delete(&message);
    OpcUa_Stream_Delete(&transport);
    OpcUa_String_Clear(&uri);
    OpcUa_ByteString_Clear(&sender);
    OpcUa_ByteString_Clear(&print);
}

/* A plaintext chunk from fuzz bytes: chunk type, token, sequence number,
 * request id, padding size override and body. */
Bytes forged(const Bytes& piece, ChannelPair& pair)
{
    ChunkSpec spec;
    const size_t fixed = 14;
    Bytes head(piece.begin(), piece.begin() + (piece.size() < fixed ? piece.size() : fixed));
    head.resize(fixed, 0);
    static const char kTypes[] = "FCA?";
    spec.type[3] = kTypes[head[0] & 3];
    spec.tokenId = (head[1] & 0x80) != 0 ? head[1] : 1;
    spec.sequenceNumber = getUInt32(head, 2);
    spec.requestId = getUInt32(head, 6);
    spec.paddingSizeOverride = (head[10] & 1) != 0 ? head[11] : -1;
    spec.channelId = (head[12] & 0x80) != 0 ? head[13] : 7;
    if (piece.size() > fixed) {
        spec.body.assign(piece.begin() + fixed, piece.end());
    }
    return forgeSymmetricChunk(spec, OpcUa_SecureChannel_Mode_SignAndEncrypt, pair.client->CurrentCryptoProvider,
                               pair.client->CurrentSendingKeyset);
}

ListenerTest::Identity& listenerIdentity()
{
    static ListenerTest::Identity id = ListenerTest::makeIdentity("Ostrik fuzz listener");
    return id;
}

/* A None chunk of the client's channel with fields the input chooses. */
Bytes listenerChunk(const Bytes& piece, const ListenerTest::Client& client)
{
    ChunkSpec spec;
    const size_t fixed = 10;
    Bytes head(piece.begin(), piece.begin() + (piece.size() < fixed ? piece.size() : fixed));
    head.resize(fixed, 0);
    static const char kTypes[] = "MSGFMSGCMSGACLOF";
    std::memcpy(spec.type, kTypes + 4 * (head[0] & 3), 4);
    spec.channelId = (head[0] & 0x80) != 0 ? head[1] : client.token.ChannelId;
    spec.tokenId = (head[0] & 0x40) != 0 ? head[1] : client.token.TokenId;
    spec.sequenceNumber = (head[0] & 0x20) != 0 ? getUInt32(head, 2) : static_cast<OpcUa_UInt32>(head[2]);
    spec.requestId = getUInt32(head, 6);
    if (piece.size() > fixed) {
        spec.body.assign(piece.begin() + fixed, piece.end());
    }
    return forgeSymmetricChunk(spec, OpcUa_SecureChannel_Mode_None, nullptr, nullptr);
}

/* The secure listener's transport while an endpoint is being opened: the
 * endpoint's own UA TCP listener is made but never opened. */
ListenerTest::FakeInner* g_endpointTransport = nullptr;

OpcUa_StatusCode createOverFake(OpcUa_Listener*, OpcUa_Decoder* decoder, OpcUa_Encoder* encoder,
                                OpcUa_StringTable* namespaces, OpcUa_EncodeableTypeTable* types,
                                OpcUa_ByteString* certificate, OpcUa_Key* key, OpcUa_Void* pki, OpcUa_UInt32 count,
                                OpcUa_Endpoint_SecurityPolicyConfiguration* policies,
                                OpcUa_SecureListener_PfnSecureChannelCallback* callback, OpcUa_Void* data,
                                OpcUa_Listener** listener)
{
    return OpcUa_SecureListener_Create(&g_endpointTransport->record, decoder, encoder, namespaces, types, certificate,
                                       key, pki, count, policies, callback, data, listener);
}

/* An endpoint on the default (full) service table over a secure listener
 * whose transport is the fake; None and Basic256Sha256 offered. */
class FuzzEndpoint {
public:
    FuzzEndpoint(ListenerTest::Identity& identity, OpcUa_P_PKI_StoreConfig* pki)
    {
        certificate = SecureTest::over(identity.certificate);
        key = identity.key();
        std::memset(policies, 0, sizeof(policies));
        OpcUa_String_AttachReadOnly(&policies[0].sSecurityPolicyUri, ListenerTest::kSha256);
        policies[0].uMessageSecurityModes = 2 | 4;
        OpcUa_String_AttachReadOnly(&policies[1].sSecurityPolicyUri, ListenerTest::kNone);
        policies[1].uMessageSecurityModes = 1;
        const OpcUa_Endpoint_SecureListenerCalls saved = OpcUa_Endpoint_g_SecureListenerCalls;
        g_endpointTransport = &inner;
        OpcUa_Endpoint_g_SecureListenerCalls.Create = createOverFake;
        status = OpcUa_Endpoint_Create(&endpoint, 1, nullptr);
        if (status == OpcUa_Good) {
            status = OpcUa_Endpoint_Open(endpoint, "opc.tcp://127.0.0.1:4841", OpcUa_False, nullptr, nullptr,
                                         &certificate, &key, pki, 2, policies);
        }
        OpcUa_Endpoint_g_SecureListenerCalls = saved;
        g_endpointTransport = nullptr;
    }
    ~FuzzEndpoint()
    {
        if (status == OpcUa_Good) {
            OpcUa_Endpoint_Close(endpoint);
        }
        OpcUa_Endpoint_Delete(&endpoint);
    }
    FuzzEndpoint(const FuzzEndpoint&) = delete;
    FuzzEndpoint& operator=(const FuzzEndpoint&) = delete;

    OpcUa_SecureListener* record() const { return static_cast<OpcUa_SecureListener*>(endpoint->SecureListener->Handle); }

    ListenerTest::FakeInner inner;
    OpcUa_Endpoint* endpoint = nullptr;
    OpcUa_StatusCode status = OpcUa_Bad;

private:
    OpcUa_ByteString certificate{};
    OpcUa_Key key{};
    OpcUa_Endpoint_SecurityPolicyConfiguration policies[2];
};

/* What the road drives: the secure listener's fake transport and record. */
struct Road {
    ListenerTest::FakeInner& inner;
    OpcUa_SecureListener* record;

    void deliver(OpcUa_Handle connection, const Bytes& chunk, OpcUa_ListenerEvent event = OpcUa_ListenerEvent_Request)
    {
        Bytes copy = chunk;
        OpcUa_InputStream* stream = nullptr;
        OpcUa_MemoryStream_CreateReadable(copy.data(), static_cast<OpcUa_UInt32>(copy.size()), &stream);
        OpcUa_SecureListener_OnTransportEvent(&inner.record, inner.callbackData, event, connection, &stream,
                                              OpcUa_Good);
        if (stream != nullptr) {
            OpcUa_Stream_Close(stream);
            OpcUa_Stream_Delete(&stream);
        }
    }
    void event(OpcUa_ListenerEvent event, OpcUa_Handle connection)
    {
        OpcUa_SecureListener_OnTransportEvent(&inner.record, inner.callbackData, event, connection, nullptr,
                                              OpcUa_Good);
    }
};

void listenerRoad(const uint8_t* data, size_t size)
{
    OpcUa_P_PKI_StoreConfig pki{};
    pki.PkiType = OpcUa_P_PKI_Type_None;
    /* The harness' server encodes the client's requests; without an
     * endpoint it is also the one under test. */
    ListenerTest::Server server(listenerIdentity(), &pki, true);
    if (server.status != OpcUa_Good) {
        abort();
    }
    const bool withEndpoint = size > 0 && (data[0] & 2) != 0;
    std::unique_ptr<FuzzEndpoint> endpoint;
    if (withEndpoint) {
        endpoint = std::make_unique<FuzzEndpoint>(listenerIdentity(), &pki);
        if (endpoint->status != OpcUa_Good) {
            abort();
        }
    }
    Road road = withEndpoint ? Road{endpoint->inner, endpoint->record()} : Road{server.inner, server.record()};
    int connection = 0;
    const bool opened = size > 0 && (data[0] & 1) != 0;
    std::vector<Bytes> chunks = pieces(data + (size > 0 ? 1 : 0), size > 0 ? size - 1 : 0);
    road.event(OpcUa_ListenerEvent_ConnectionOpened, &connection);
    ListenerTest::Client client(server, &connection, OpcUa_SecurityPolicy_None, OpcUa_SecureChannel_Mode_None);
    if (opened) {
        road.deliver(&connection, client.opn());
        auto& sent = road.inner.sent[&connection];
        if (!sent.empty()) {
            client.acceptOpn(sent.back());
        }
    }
    for (Bytes& chunk : chunks) {
        if (opened) {
            chunk = listenerChunk(chunk, client);
        }
        const OpcUa_Byte type = chunk.size() > 3 ? chunk[3] : 'F';
        const OpcUa_ListenerEvent event = type == 'C'   ? OpcUa_ListenerEvent_RequestPartial
                                          : type == 'A' ? OpcUa_ListenerEvent_RequestAbort
                                                        : OpcUa_ListenerEvent_Request;
        road.deliver(&connection, chunk, event);
        if (road.inner.wasClosed(&connection)) {
            break;
        }
    }
    road.event(OpcUa_ListenerEvent_ConnectionClosed, &connection);
    for (int i = 0; i < 2; ++i) {
        OpcUa_SecureListener_ChannelManager_TimerCallback(road.record->ChannelManager, nullptr, 10000);
    }
    OpcUa_UInt32 left = 1;
    OpcUa_List_GetNumberOfElements(road.record->ChannelManager->SecureChannels, &left);
    if (left != 0) {
        abort(); /* a reference was not given back */
    }
}

/* ---- the client secure connection against a hostile server ---- */

struct ClientCall {
    int count = 0;
};

OpcUa_StatusCode clientResponse(OpcUa_Connection*, OpcUa_Void* data, OpcUa_StatusCode, OpcUa_InputStream** stream)
{
    if (stream != nullptr && *stream != nullptr) {
        (void)readAll(*stream);
    }
    ++static_cast<ClientCall*>(data)->count;
    return OpcUa_Good;
}

OpcUa_StatusCode clientNotify(OpcUa_Connection*, OpcUa_Void*, OpcUa_ConnectionEvent, OpcUa_InputStream**,
                              OpcUa_StatusCode)
{
    return OpcUa_Good;
}

void deliverClient(OpcUa_Connection* connection, FakeTransport& transport, const Bytes& chunk, OpcUa_ConnectionEvent event)
{
    Bytes copy = chunk;
    copy.push_back(0);
    OpcUa_InputStream* stream = nullptr;
    if (OpcUa_MemoryStream_CreateReadable(copy.data(), static_cast<OpcUa_UInt32>(chunk.size()), &stream) ==
        OpcUa_Good) {
        OpcUa_SecureConnection_OnTransportEvent(&transport.record, connection, event, &stream, OpcUa_Good);
    }
    OpcUa_Stream_Delete(&stream);
}

OpcUa_ConnectionEvent eventOf(const Bytes& chunk)
{
    if (chunk.size() > 3 && chunk[3] == 'C') {
        return OpcUa_ConnectionEvent_ResponsePartial;
    }
    if (chunk.size() > 3 && chunk[3] == 'A') {
        return OpcUa_ConnectionEvent_ResponseAbort;
    }
    return OpcUa_ConnectionEvent_Response;
}

void hostileServer(uint8_t road, const std::vector<Bytes>& pieces)
{
    FakeTransport transport;
    OpcUa_Encoder* encoder = nullptr;
    OpcUa_Decoder* decoder = nullptr;
    OpcUa_Connection* connection = nullptr;
    OpcUa_BinaryEncoder_Create(&encoder);
    OpcUa_BinaryDecoder_Create(&decoder);
    if (OpcUa_SecureConnection_Create(&transport.record, encoder, decoder, &OpcUa_ProxyStub_g_NamespaceUris,
                                      &OpcUa_ProxyStub_g_EncodeableTypes, &connection) != OpcUa_Good) {
        OpcUa_SecureConnection_Delete(&connection);
        OpcUa_Encoder_Delete(&encoder);
        OpcUa_Decoder_Delete(&decoder);
        return;
    }
    OpcUa_String policy, url;
    OpcUa_String_Initialize(&policy);
    OpcUa_String_Initialize(&url);
    OpcUa_String_AttachCopy(&policy, OpcUa_SecurityPolicy_None);
    OpcUa_String_AttachCopy(&url, "opc.tcp://127.0.0.1:4840");
    OpcUa_ClientSecuritySettings settings{};
    settings.RequestedSecurityPolicyUri = &policy;
    settings.RequestedLifetime = 600000;
    settings.MessageSecurityMode = OpcUa_SecureChannel_Mode_None;
    OpcUa_SecureConnection_Connect(connection, &url, &settings, 0, clientNotify, nullptr);
    OpcUa_SecureConnection_OnTransportEvent(&transport.record, connection, OpcUa_ConnectionEvent_Connected, nullptr,
                                            OpcUa_Good);
    ScriptedServer server(OpcUa_SecurityPolicy_None, OpcUa_SecureChannel_Mode_None);
    ClientCall calls[3];
    if (road < 4) {
        for (const Bytes& piece : pieces) {
            const Bytes chunk = road < 2 ? piece : server.opnChunk(1, piece);
            deliverClient(connection, transport, chunk, road % 2 == 0 ? OpcUa_ConnectionEvent_Response : eventOf(chunk));
        }
    } else {
        OpnRequest request;
        const std::vector<Bytes> sent = transport.sent();
        if (!sent.empty() && server.readOpn(sent.back(), &request) == OpcUa_Good) {
            deliverClient(connection, transport, server.opnResponse(request), OpcUa_ConnectionEvent_Response);
        }
        for (ClientCall& call : calls) {
            OpcUa_OutputStream* out = nullptr;
            if (OpcUa_SecureConnection_BeginSendRequest(connection, &out) == OpcUa_Good) {
                OpcUa_Byte body[16] = {0};
                OpcUa_Stream_Write(out, body, sizeof(body));
                if (OpcUa_SecureConnection_EndSendRequest(connection, &out, 0, clientResponse, &call) != OpcUa_Good) {
                    call.count = 1; /* refused: no callback will come */
                    OpcUa_SecureConnection_AbortSendRequest(connection, OpcUa_Bad, nullptr, &out);
                }
            } else {
                call.count = 1;
            }
        }
        for (const Bytes& piece : pieces) {
            if (road < 6) {
                deliverClient(connection, transport, piece, eventOf(piece));
                continue;
            }
            ChunkSpec spec;
            Bytes head(piece.begin(), piece.begin() + (piece.size() < 6 ? piece.size() : 6));
            head.resize(6, 0);
            static const char kTypes[] = "FCAF";
            spec.type[3] = kTypes[head[0] & 3];
            spec.channelId = (head[0] & 4) != 0 ? head[1] : 5;
            spec.tokenId = (head[0] & 8) != 0 ? head[2] : server.channel->CurrentToken.TokenId;
            spec.sequenceNumber = (head[0] & 16) != 0 ? head[3] : 0;
            spec.requestId = 2u + head[4] % 4;
            if (piece.size() > 6) {
                spec.body.assign(piece.begin() + 6, piece.end());
            }
            const Bytes chunk = server.forge(spec);
            deliverClient(connection, transport, chunk, eventOf(chunk));
        }
    }
    OpcUa_SecureConnection_Disconnect(connection, OpcUa_False);
    OpcUa_SecureConnection_Delete(&connection);
    if (road >= 4) {
        for (const ClientCall& call : calls) {
            if (call.count != 1) {
                __builtin_trap(); /* a request completed never or twice */
            }
        }
    }
    OpcUa_Encoder_Delete(&encoder);
    OpcUa_Decoder_Delete(&decoder);
    OpcUa_String_Clear(&policy);
    OpcUa_String_Clear(&url);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 64 * 1024) {
        return 0;
    }
    World& w = world();
    std::vector<Bytes> chunks = pieces(data + 1, size - 1);
    if (data[0] >= 0xF8) {
        hostileServer(static_cast<uint8_t>(data[0] - 0xF8), chunks);
        return 0;
    }
    const uint8_t road = data[0] % 6;
    switch (road) {
    case 0:
        receiveAll(w.none.server, chunks);
        break;
    case 1:
        receiveAll(w.encrypt.server, chunks);
        break;
    case 2:
        receiveAll(w.sign.server, chunks);
        break;
    case 3:
        if (!chunks.empty()) {
            receiveOpn(chunks[0], w.none.server);
        }
        break;
    case 5:
        listenerRoad(data + 1, size - 1);
        break;
    default:
        for (Bytes& chunk : chunks) {
            chunk = forged(chunk, w.encrypt);
        }
        receiveAll(w.encrypt.server, chunks);
        break;
    }
    return 0;
}
