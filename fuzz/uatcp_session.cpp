// Feeds a whole client session, mutated, into a server endpoint: the real
// endpoint, secure listener and UA TCP listener (None policy), the client's
// bytes arriving through a scripted in-memory socket. The session is played
// as a client would: HEL and OPN, then, on the channel the server opened,
// CreateSession, ActivateSession, Read, Publish and CLO. The session is
// built afresh for each input (the channel id and token come from the
// server's OPN answer) and the input mutates it: its first byte seeds the
// splits of the socket's reads, the rest are four-byte edits (offset, value,
// operation: xor, set, insert, delete) applied to the bytes before they go
// in. Any crash, leak, sanitizer report or hang is a finding.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "opcua_binarydecoder.h"
#include "opcua_endpoint.h"
#include "opcua_memorystream.h"
#include "opcua_p_socketmanager.h"
#include "opcua_proxystub.h"
#include "opcua_securelistener.h"
#include "opcua_securelistener_channelmanager.h"
#include "opcua_tcplistener.h"
#include "opcua_types.h"
#include "tests/stack/securechannel/secure_pair.h"
#include "tests/stack/transport/fake_socket.h"

using transporttest::Bytes;
using transporttest::FakeSocket;

namespace {

const char* const kNone = "http://opcfoundation.org/UA/SecurityPolicy#None";

OpcUa_Endpoint* g_endpoint = nullptr;
OpcUa_Endpoint_SecurityPolicyConfiguration g_policy;

OpcUa_StatusCode OnEndpointEvent(OpcUa_Endpoint*, OpcUa_Void*, eOpcUa_Endpoint_Event, OpcUa_StatusCode, OpcUa_UInt32,
                                 OpcUa_ByteString*, OpcUa_String*, OpcUa_UInt16)
{
    return OpcUa_Good;
}

bool Start()
{
    OpcUa_Port_CallTable* table = nullptr;
    if (OpcUa_P_Initialize(&table) != OpcUa_Good) {
        return false;
    }
    OpcUa_ProxyStubConfiguration config;
    std::memset(&config, 0xFF, sizeof(config));
    config.TraceEnabled = OpcUa_False;
    config.bTcpListener_ClientThreadsEnabled = OpcUa_False;
    config.bSecureListener_ThreadPool_Enabled = OpcUa_False;
    config.bSecureListener_ThreadPool_BlockOnAdd = OpcUa_False;
    config.bTcpStream_ExpectWriteToBlock = OpcUa_False;
    if (OpcUa_ProxyStub_Initialize(table, &config) != OpcUa_Good) {
        return false;
    }
    OpcUa_String_Initialize(&g_policy.sSecurityPolicyUri);
    OpcUa_String_AttachReadOnly(&g_policy.sSecurityPolicyUri, kNone);
    g_policy.uMessageSecurityModes = 1;
    g_policy.pbsClientCertificate = OpcUa_Null;
    if (OpcUa_Endpoint_Create(&g_endpoint, 1, OpcUa_Null) != OpcUa_Good) {
        return false;
    }
    static OpcUa_ByteString noCertificate{-1, nullptr};
    /* None asks for no key, but the listener wants one to hold */
    static OpcUa_Byte keyByte = 0;
    static OpcUa_Key noKey;
    std::memset(&noKey, 0, sizeof(noKey));
    noKey.Type = OpcUa_Crypto_KeyType_Rsa_Private;
    noKey.Key.Length = 1;
    noKey.Key.Data = &keyByte;
    static OpcUa_P_PKI_StoreConfig pki;
    std::memset(&pki, 0, sizeof(pki));
    pki.PkiType = OpcUa_P_PKI_Type_None;
    /* a listening socket of the kernel's choice that nobody connects to:
     * the session's bytes come through the scripted socket instead */
    return OpcUa_Endpoint_Open(g_endpoint, "opc.tcp://127.0.0.1:0", OpcUa_False, OnEndpointEvent, nullptr,
                               &noCertificate, &noKey, &pki, 1, &g_policy) == OpcUa_Good;
}

struct Splits {
    uint32_t state;
    uint32_t next()
    {
        state = state * 1103515245u + 12345u;
        return state >> 16;
    }
};

/* Applies the edits whose offset falls in [from, from + bytes.size()). */
void Mutate(Bytes& bytes, size_t from, const uint8_t* edits, size_t count)
{
    for (size_t i = 0; i + 4 <= count; i += 4) {
        const size_t offset = static_cast<size_t>(edits[i] | (edits[i + 1] << 8));
        if (offset < from || offset >= from + bytes.size() + 1) {
            continue;
        }
        const size_t at = offset - from;
        const uint8_t value = edits[i + 2];
        switch (edits[i + 3] & 3) {
        case 0:
            if (at < bytes.size()) {
                bytes[at] ^= value;
            }
            break;
        case 1:
            if (at < bytes.size()) {
                bytes[at] = value;
            }
            break;
        case 2:
            bytes.insert(bytes.begin() + static_cast<long>(at), value);
            break;
        default:
            if (at < bytes.size()) {
                bytes.erase(bytes.begin() + static_cast<long>(at));
            }
            break;
        }
    }
}

/* Hands the bytes to the listener in pieces the seed chooses, as readable
 * events of the socket. */
void Deliver(FakeSocket& socket, const Bytes& bytes, Splits& splits)
{
    OpcUa_Listener* listener = g_endpoint->TransportListener;
    size_t done = 0;
    int events = 0;
    while (done < bytes.size() && events < 4096) {
        const uint32_t r = splits.next();
        size_t segment = (r % 3) == 0 ? bytes.size() - done : 1 + (r >> 4) % 512;
        segment = std::min(segment, bytes.size() - done);
        socket.feed(Bytes(bytes.begin() + static_cast<long>(done), bytes.begin() + static_cast<long>(done + segment)));
        done += segment;
        /* a listener reads one chunk per event: keep signalling while
         * bytes wait, a bounded number of times */
        for (int i = 0; i < 8 && socket.readsLeft(); ++i, ++events) {
            OpcUa_TcpListener_EventCallback(socket.handle(), OPCUA_SOCKET_READ_EVENT, listener, 4840, OpcUa_False);
        }
        OpcUa_TcpListener_EventCallback(socket.handle(), OPCUA_SOCKET_WRITE_EVENT, listener, 4840, OpcUa_False);
    }
}

/* The server's channel on the socket's connection, opened: its id and
 * token, read under the listener's own lookup. */
bool ServerChannel(FakeSocket& socket, OpcUa_UInt32* channelId, OpcUa_ChannelSecurityToken* token)
{
    auto* tcp = static_cast<OpcUa_TcpListener*>(g_endpoint->TransportListener->Handle);
    OpcUa_TcpListener_Connection* connection = nullptr;
    if (OpcUa_TcpListener_ConnectionManager_GetConnectionBySocket(tcp->ConnectionManager, socket.handle(),
                                                                  &connection) != OpcUa_Good) {
        return false;
    }
    auto* sl = static_cast<OpcUa_SecureListener*>(g_endpoint->SecureListener->Handle);
    OpcUa_SecureChannel* channel = nullptr;
    if (OpcUa_SecureListener_ChannelManager_GetChannelByTransportConnection(sl->ChannelManager, connection,
                                                                            &channel) != OpcUa_Good ||
        channel == nullptr) {
        return false;
    }
    const bool open = OpcUa_SecureChannel_IsOpen(channel) != OpcUa_False;
    *channelId = channel->SecureChannelId;
    *token = channel->CurrentToken;
    OpcUa_SecureListener_ChannelManager_ReleaseChannel(sl->ChannelManager, &channel);
    return open;
}

OpcUa_StatusCode Encode(OpcUa_OutputStream* out, OpcUa_Void* message, OpcUa_EncodeableType* type)
{
    OpcUa_MessageContext context;
    OpcUa_MessageContext_Initialize(&context);
    context.NamespaceUris = &OpcUa_ProxyStub_g_NamespaceUris;
    context.KnownTypes = &OpcUa_ProxyStub_g_EncodeableTypes;
    OpcUa_Handle handle = OpcUa_Null;
    OpcUa_StatusCode status = g_endpoint->Encoder->Open(g_endpoint->Encoder, out, &context, &handle);
    if (OpcUa_IsGood(status)) {
        status = ((OpcUa_Encoder*)handle)->WriteMessage(handle, message, type);
        OpcUa_Encoder_Close(g_endpoint->Encoder, &handle);
    }
    OpcUa_MessageContext_Clear(&context);
    return status;
}

Bytes Concatenated(const std::vector<Bytes>& chunks)
{
    Bytes all;
    for (const Bytes& chunk : chunks) {
        all.insert(all.end(), chunk.begin(), chunk.end());
    }
    return all;
}

/* The client's side of the session. */
struct Client {
    OpcUa_SecureChannel* channel = nullptr;
    OpcUa_CryptoProvider* provider = nullptr;
    OpcUa_UInt32 requestId = 0;
    Client()
    {
        OpcUa_TcpSecureChannel_Create(&channel);
        /* chunks go out only on a channel with a connection; the capture
         * stream never looks at it */
        channel->TransportConnection = this;
        provider = SecureTest::makeProvider(kNone);
    }
    ~Client()
    {
        OpcUa_TcpSecureChannel_Delete(&channel);
        OpcUa_SecureChannel_DeleteCryptoProvider(&provider);
    }

    Bytes Opn()
    {
        OpcUa_OpenSecureChannelRequest request;
        OpcUa_OpenSecureChannelRequest_Initialize(&request);
        request.RequestHeader.RequestHandle = 1;
        request.RequestType = OpcUa_SecurityTokenRequestType_Issue;
        request.SecurityMode = OpcUa_MessageSecurityMode_None;
        request.RequestedLifetime = 600000;
        SecureTest::CaptureTransport capture(65536);
        OpcUa_String uri;
        OpcUa_String_Initialize(&uri);
        OpcUa_String_AttachReadOnly(&uri, kNone);
        OpcUa_ByteString thumb{-1, nullptr};
        OpcUa_OutputStream* out = nullptr;
        if (OpcUa_SecureStream_CreateOpenSecureChannelOutput(capture.stream(), channel, ++requestId, &uri, 1, provider,
                                                             nullptr, nullptr, nullptr, &thumb, &out) == OpcUa_Good) {
            Encode(out, &request, &OpcUa_OpenSecureChannelRequest_EncodeableType);
            OpcUa_Stream_Close(out);
            OpcUa_Stream_Delete(&out);
        }
        OpcUa_OpenSecureChannelRequest_Clear(&request);
        return Concatenated(capture.chunks);
    }

    bool Install(const OpcUa_ChannelSecurityToken& token)
    {
        OpcUa_CryptoProvider* keys = SecureTest::makeProvider(kNone);
        OpcUa_ByteString none{-1, nullptr};
        OpcUa_SecurityKeyset* clientSet = nullptr;
        OpcUa_SecurityKeyset* serverSet = nullptr;
        OpcUa_StatusCode status = OpcUa_SecureChannel_DeriveKeys(1, keys, &none, &none, &clientSet, &serverSet);
        if (status == OpcUa_Good) {
            channel->SecureChannelId = token.ChannelId;
            status = channel->Open(channel, this, 1, nullptr, nullptr, serverSet, token, clientSet, keys);
        }
        if (status != OpcUa_Good) {
            OpcUa_SecureChannel_DeleteCryptoProvider(&keys);
        }
        return status == OpcUa_Good;
    }

    Bytes Msg(OpcUa_Void* request, OpcUa_EncodeableType* type,
              OpcUa_UInt32 messageType = OpcUa_SecureStream_MessageType_Msg)
    {
        SecureTest::CaptureTransport capture(65536);
        OpcUa_OutputStream* out = nullptr;
        if (OpcUa_SecureStream_CreateOutput(capture.stream(), messageType, ++requestId, channel, &out) == OpcUa_Good) {
            Encode(out, request, type);
            OpcUa_Stream_Close(out);
            OpcUa_Stream_Delete(&out);
        }
        return Concatenated(capture.chunks);
    }
};

/* CreateSession, ActivateSession, Read, Publish and CLO. */
Bytes SessionRequests(Client& client)
{
    Bytes all;
    auto add = [&](const Bytes& bytes) { all.insert(all.end(), bytes.begin(), bytes.end()); };
    OpcUa_CreateSessionRequest create;
    OpcUa_CreateSessionRequest_Initialize(&create);
    create.RequestHeader.RequestHandle = 2;
    OpcUa_String_AttachReadOnly(&create.EndpointUrl, "opc.tcp://127.0.0.1:4840");
    OpcUa_String_AttachReadOnly(&create.SessionName, "fuzz");
    create.RequestedSessionTimeout = 60000;
    create.MaxResponseMessageSize = 0;
    add(client.Msg(&create, &OpcUa_CreateSessionRequest_EncodeableType));
    OpcUa_CreateSessionRequest_Clear(&create);

    OpcUa_ActivateSessionRequest activate;
    OpcUa_ActivateSessionRequest_Initialize(&activate);
    activate.RequestHeader.RequestHandle = 3;
    add(client.Msg(&activate, &OpcUa_ActivateSessionRequest_EncodeableType));
    OpcUa_ActivateSessionRequest_Clear(&activate);

    OpcUa_ReadRequest read;
    OpcUa_ReadRequest_Initialize(&read);
    read.RequestHeader.RequestHandle = 4;
    OpcUa_ReadValueId ids[2];
    for (OpcUa_ReadValueId& id : ids) {
        OpcUa_ReadValueId_Initialize(&id);
        id.NodeId.Identifier.Numeric = 2255;
        id.AttributeId = 13;
    }
    read.NoOfNodesToRead = 2;
    read.NodesToRead = ids;
    add(client.Msg(&read, &OpcUa_ReadRequest_EncodeableType));

    OpcUa_PublishRequest publish;
    OpcUa_PublishRequest_Initialize(&publish);
    publish.RequestHeader.RequestHandle = 5;
    add(client.Msg(&publish, &OpcUa_PublishRequest_EncodeableType));
    OpcUa_PublishRequest_Clear(&publish);

    OpcUa_CloseSecureChannelRequest close;
    OpcUa_CloseSecureChannelRequest_Initialize(&close);
    close.RequestHeader.RequestHandle = 6;
    add(client.Msg(&close, &OpcUa_CloseSecureChannelRequest_EncodeableType, OpcUa_SecureStream_MessageType_Clo));
    OpcUa_CloseSecureChannelRequest_Clear(&close);
    return all;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool started = Start();
    if (!started || size < 1) {
        return 0;
    }
    Splits splits{data[0] * 2654435761u + 1};
    const uint8_t* edits = data + 1;
    const size_t editBytes = size - 1;

    FakeSocket socket;
    Client client;
    Bytes opening = transporttest::Hello(65536, 65536, 0, 0);
    const Bytes opn = client.Opn();
    opening.insert(opening.end(), opn.begin(), opn.end());
    const size_t openingSize = opening.size();
    Mutate(opening, 0, edits, editBytes);
    Deliver(socket, opening, splits);

    OpcUa_UInt32 channelId = 0;
    OpcUa_ChannelSecurityToken token;
    std::memset(&token, 0, sizeof(token));
    if (ServerChannel(socket, &channelId, &token) && client.Install(token)) {
        Bytes session = SessionRequests(client);
        Mutate(session, openingSize, edits, editBytes);
        Deliver(socket, session, splits);
    }
    /* the client leaves: whatever the server still holds goes */
    OpcUa_TcpListener_EventCallback(socket.handle(), OPCUA_SOCKET_CLOSE_EVENT, g_endpoint->TransportListener, 4840,
                                    OpcUa_False);
    return 0;
}
