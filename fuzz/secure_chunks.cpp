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
//      only happens when every reference taken was given back.
// Several chunks are separated by a two-byte length each.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <cstdlib>

#include "tests/stack/securechannel/secure_pair.h"
#include "tests/stack/securelistener/listener_harness.h"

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

void listenerRoad(const uint8_t* data, size_t size)
{
    OpcUa_P_PKI_StoreConfig pki{};
    pki.PkiType = OpcUa_P_PKI_Type_None;
    ListenerTest::Server server(listenerIdentity(), &pki, true);
    if (server.status != OpcUa_Good) {
        abort();
    }
    int connection = 0;
    const bool opened = size > 0 && (data[0] & 1) != 0;
    std::vector<Bytes> chunks = pieces(data + (size > 0 ? 1 : 0), size > 0 ? size - 1 : 0);
    server.event(OpcUa_ListenerEvent_ConnectionOpened, &connection);
    ListenerTest::Client client(server, &connection, OpcUa_SecurityPolicy_None, OpcUa_SecureChannel_Mode_None);
    if (opened) {
        server.deliver(&connection, client.opn());
        auto& sent = server.inner.sent[&connection];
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
        server.deliver(&connection, chunk, event);
        if (server.inner.wasClosed(&connection)) {
            break;
        }
    }
    server.event(OpcUa_ListenerEvent_ConnectionClosed, &connection);
    server.tick(2);
    OpcUa_UInt32 left = 1;
    OpcUa_List_GetNumberOfElements(server.record()->ChannelManager->SecureChannels, &left);
    if (left != 0) {
        abort(); /* a reference was not given back */
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 64 * 1024) {
        return 0;
    }
    World& w = world();
    const uint8_t road = data[0] % 6;
    std::vector<Bytes> chunks = pieces(data + 1, size - 1);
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
