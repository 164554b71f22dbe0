/* Shared fakes of the secure conversation tests, fuzz target and benchmark:
 * the stack brought up for a scope, an in-memory transport output stream
 * that captures every chunk it is handed, two channels with mirrored key
 * sets, and helpers that send a message through a secure output stream and
 * read chunks back through a secure input stream. Free of any test framework
 * so that the fuzz target and the benchmark can use it too. */
#ifndef OSTRIK_TESTS_SECURE_PAIR_H_
#define OSTRIK_TESTS_SECURE_PAIR_H_

#include <cstring>
#include <memory>
#include <vector>

#include "opcua_memory.h"
#include "opcua_memorystream.h"
#include "opcua_p_cryptofactory.h"
#include "opcua_p_interface.h"
#include "opcua_proxystub.h"
#include "opcua_securechannel.h"
#include "opcua_securestream.h"

#include "../core/stack_defaults.h"

namespace SecureTest {

using Bytes = std::vector<OpcUa_Byte>;


/* A fake stream's attach: the stream owns the buffer from now on, written
 * after what it already holds; the caller's record is emptied. */
inline OpcUa_StatusCode AdoptStreamBuffer(OpcUa_Buffer& held, OpcUa_Buffer* given)
{
    OpcUa_Buffer_Clear(&held);
    held = *given;
    held.Position = held.EndOfData;
    std::memset(given, 0, sizeof(*given));
    return OpcUa_Good;
}

/* A fake stream's detach: the caller takes the buffer, the stream keeps none. */
inline OpcUa_StatusCode HandOverStreamBuffer(OpcUa_Buffer& held, OpcUa_Buffer* taken)
{
    *taken = held;
    std::memset(&held, 0, sizeof(held));
    return OpcUa_Good;
}

/* The platform layer and the stack, with every default, while alive. */
class StackScope {
public:
    StackScope()
    {
        OpcUa_ProxyStubConfiguration config = StackTest::AllDefaults();
        m_ok = OpcUa_P_Initialize(&m_table) == OpcUa_Good && OpcUa_ProxyStub_Initialize(m_table, &config) == OpcUa_Good;
    }
    ~StackScope()
    {
        OpcUa_ProxyStub_Clear();
        OpcUa_P_Clean(&m_table);
    }
    StackScope(const StackScope&) = delete;
    StackScope& operator=(const StackScope&) = delete;
    bool ok() const { return m_ok; }

private:
    OpcUa_Port_CallTable* m_table = nullptr;
    bool m_ok = false;
};

/* A transport output stream that keeps each flushed chunk. With blockAfter
 * set, the next flush takes only that many bytes and answers BadWouldBlock,
 * as a socket that cannot take more would. */
class CaptureTransport {
public:
    explicit CaptureTransport(OpcUa_UInt32 chunkLength) : m_chunkLength(chunkLength)
    {
        std::memset(&m_stream, 0, sizeof(m_stream));
        std::memset(&m_buffer, 0, sizeof(m_buffer));
        m_stream.Type = OpcUa_StreamType_Output;
        m_stream.Handle = this;
        m_stream.GetChunkLength = &CaptureTransport::getChunkLength;
        m_stream.AttachBuffer = &CaptureTransport::attachBuffer;
        m_stream.DetachBuffer = &CaptureTransport::detachBuffer;
        m_stream.Flush = &CaptureTransport::flush;
        m_stream.GetPosition = &CaptureTransport::getPosition;
    }
    ~CaptureTransport() { OpcUa_Buffer_Clear(&m_buffer); }
    CaptureTransport(const CaptureTransport&) = delete;
    CaptureTransport& operator=(const CaptureTransport&) = delete;

    OpcUa_Stream* stream() { return &m_stream; }
    std::vector<Bytes> chunks; /* whole chunks as flushed */
    std::vector<bool> lastFlags; /* the isLast argument of each flush */
    Bytes partial; /* what a blocked flush took */
    long blockAfter = -1;

    /* Takes the buffer's bytes up to its position as one flushed chunk (or,
     * with blockAfter set, only that many of them: BadWouldBlock). The
     * flush of this stream and of every stream that captures into it. */
    OpcUa_StatusCode take(OpcUa_Buffer& buffer, OpcUa_Boolean last)
    {
        const OpcUa_Byte* data = buffer.Data;
        const OpcUa_UInt32 length = buffer.Position;
        if (blockAfter >= 0) {
            const OpcUa_UInt32 taken =
                static_cast<OpcUa_UInt32>(blockAfter) < length ? static_cast<OpcUa_UInt32>(blockAfter) : length;
            partial.assign(data, data + taken);
            buffer.Position = taken;
            buffer.EndOfData = length;
            blockAfter = -1;
            return OpcUa_BadWouldBlock;
        }
        chunks.emplace_back(data, data + length);
        lastFlags.push_back(last != OpcUa_False);
        buffer.Position = 0;
        return OpcUa_Good;
    }

private:
    static CaptureTransport* self(OpcUa_Stream* stream) { return static_cast<CaptureTransport*>(stream->Handle); }
    static OpcUa_StatusCode getChunkLength(OpcUa_Stream* stream, OpcUa_UInt32* length)
    {
        *length = self(stream)->m_chunkLength;
        return OpcUa_Good;
    }
    static OpcUa_StatusCode getPosition(OpcUa_Stream* stream, OpcUa_UInt32* position)
    {
        *position = self(stream)->m_buffer.Position;
        return OpcUa_Good;
    }
    static OpcUa_StatusCode attachBuffer(OpcUa_Stream* stream, OpcUa_Buffer* buffer)
    {
        return AdoptStreamBuffer(self(stream)->m_buffer, buffer);
    }
    static OpcUa_StatusCode detachBuffer(OpcUa_Stream* stream, OpcUa_Buffer* buffer)
    {
        return HandOverStreamBuffer(self(stream)->m_buffer, buffer);
    }
    static OpcUa_StatusCode flush(OpcUa_Stream* stream, OpcUa_Boolean last)
    {
        CaptureTransport* t = self(stream);
        return t->take(t->m_buffer, last);
    }

    OpcUa_Stream m_stream;
    OpcUa_Buffer m_buffer;
    OpcUa_UInt32 m_chunkLength;
};

/* A provider record from the stack's allocator, as channels own them. */
inline OpcUa_CryptoProvider* makeProvider(const char* policy)
{
    auto* provider = static_cast<OpcUa_CryptoProvider*>(OpcUa_Memory_Alloc(sizeof(OpcUa_CryptoProvider)));
    if (provider != nullptr &&
        OpcUa_P_CryptoFactory_CreateCryptoProvider(const_cast<char*>(policy), provider) != OpcUa_Good) {
        OpcUa_P_CryptoFactory_DeleteCryptoProvider(provider);
        OpcUa_Memory_Free(provider);
        provider = nullptr;
    }
    return provider;
}

/* Fixed nonces: the same key sets every run. */
inline Bytes fixedNonce(OpcUa_Byte seed, size_t length = 32)
{
    Bytes nonce(length);
    for (size_t i = 0; i < length; ++i) {
        nonce[i] = static_cast<OpcUa_Byte>(seed + 31 * i);
    }
    return nonce;
}

inline OpcUa_ByteString over(Bytes& bytes)
{
    return OpcUa_ByteString{static_cast<OpcUa_Int32>(bytes.size()), bytes.data()};
}

/* A client and a server channel opened with the same token and mirrored key
 * sets: what one sends with its sending set, the other checks with its
 * receiving set. */
class ChannelPair {
public:
    ChannelPair(const char* policy, OpcUa_UInt32 mode, OpcUa_UInt32 channelId = 7)
    {
        m_status = OpcUa_TcpSecureChannel_Create(&client);
        if (m_status == OpcUa_Good) {
            m_status = OpcUa_TcpSecureChannel_Create(&server);
        }
        if (m_status != OpcUa_Good) {
            return;
        }
        client->SecureChannelId = channelId;
        server->SecureChannelId = channelId;
        OpcUa_ChannelSecurityToken* token = nullptr;
        m_status = server->GenerateSecurityToken(server, 600000, &token);
        if (m_status != OpcUa_Good) {
            return;
        }
        m_status = open(client, false, policy, mode, *token, &m_clientConnection);
        if (m_status == OpcUa_Good) {
            m_status = open(server, true, policy, mode, *token, &m_serverConnection);
        }
        OpcUa_Memory_Free(token);
    }
    ~ChannelPair()
    {
        OpcUa_TcpSecureChannel_Delete(&client);
        OpcUa_TcpSecureChannel_Delete(&server);
    }
    ChannelPair(const ChannelPair&) = delete;
    ChannelPair& operator=(const ChannelPair&) = delete;

    OpcUa_StatusCode status() const { return m_status; }

    /* Renews both sides with a new token and new nonces. */
    OpcUa_StatusCode renew(const char* policy, OpcUa_UInt32 mode, OpcUa_Byte seed)
    {
        OpcUa_ChannelSecurityToken* token = nullptr;
        OpcUa_StatusCode status = server->RenewSecurityToken(server, &server->CurrentToken, 600000, &token);
        if (status != OpcUa_Good) {
            return status;
        }
        status = renewOne(client, false, policy, mode, *token, &m_clientConnection, seed);
        if (status == OpcUa_Good) {
            status = renewOne(server, true, policy, mode, *token, &m_serverConnection, seed);
        }
        OpcUa_Memory_Free(token);
        return status;
    }

    OpcUa_SecureChannel* client = nullptr;
    OpcUa_SecureChannel* server = nullptr;

private:
    static OpcUa_StatusCode keysets(const char* policy, OpcUa_UInt32 mode, OpcUa_CryptoProvider* provider,
                                    OpcUa_Byte seed, bool isServer, OpcUa_SecurityKeyset** receiving,
                                    OpcUa_SecurityKeyset** sending)
    {
        const size_t nonceLength = provider->SymmetricKeyLength > 0 ? provider->SymmetricKeyLength : 32;
        (void)policy;
        Bytes clientNonce = fixedNonce(seed, nonceLength);
        Bytes serverNonce = fixedNonce(static_cast<OpcUa_Byte>(seed + 101), nonceLength);
        OpcUa_ByteString c = over(clientNonce);
        OpcUa_ByteString s = over(serverNonce);
        OpcUa_SecurityKeyset* clientSet = nullptr;
        OpcUa_SecurityKeyset* serverSet = nullptr;
        OpcUa_StatusCode status = OpcUa_SecureChannel_DeriveKeys(mode, provider, &c, &s, &clientSet, &serverSet);
        if (status != OpcUa_Good) {
            return status;
        }
        *receiving = isServer ? clientSet : serverSet;
        *sending = isServer ? serverSet : clientSet;
        return OpcUa_Good;
    }

    static OpcUa_StatusCode open(OpcUa_SecureChannel* channel, bool isServer, const char* policy, OpcUa_UInt32 mode,
                                 OpcUa_ChannelSecurityToken token, void* connection)
    {
        OpcUa_CryptoProvider* provider = makeProvider(policy);
        if (provider == nullptr) {
            return OpcUa_BadSecurityPolicyRejected;
        }
        OpcUa_SecurityKeyset* receiving = nullptr;
        OpcUa_SecurityKeyset* sending = nullptr;
        OpcUa_StatusCode status = keysets(policy, mode, provider, 1, isServer, &receiving, &sending);
        if (status == OpcUa_Good) {
            status = channel->Open(channel, connection, mode, nullptr, nullptr, receiving, token, sending, provider);
        }
        if (status != OpcUa_Good) {
            OpcUa_SecureChannel_DeleteCryptoProvider(&provider);
        }
        return status;
    }

    static OpcUa_StatusCode renewOne(OpcUa_SecureChannel* channel, bool isServer, const char* policy, OpcUa_UInt32 mode,
                                     OpcUa_ChannelSecurityToken token, void* connection, OpcUa_Byte seed)
    {
        OpcUa_CryptoProvider* provider = makeProvider(policy);
        if (provider == nullptr) {
            return OpcUa_BadSecurityPolicyRejected;
        }
        OpcUa_SecurityKeyset* receiving = nullptr;
        OpcUa_SecurityKeyset* sending = nullptr;
        OpcUa_StatusCode status = keysets(policy, mode, provider, seed, isServer, &receiving, &sending);
        if (status == OpcUa_Good) {
            status = channel->Renew(channel, connection, mode, nullptr, nullptr, receiving, token, sending, provider);
        }
        if (status != OpcUa_Good) {
            OpcUa_SecureChannel_DeleteCryptoProvider(&provider);
        }
        return status;
    }

    OpcUa_StatusCode m_status = OpcUa_Bad;
    int m_clientConnection = 0; /* only its address is used, as the connection handle */
    int m_serverConnection = 0;
};

/* Writes one message through a secure output stream onto the transport. */
inline OpcUa_StatusCode sendMessage(OpcUa_SecureChannel* from, CaptureTransport& transport, const Bytes& body,
                                    OpcUa_UInt32 requestId,
                                    OpcUa_UInt32 messageType = OpcUa_SecureStream_MessageType_Msg)
{
    OpcUa_OutputStream* out = nullptr;
    OpcUa_StatusCode status = OpcUa_SecureStream_CreateOutput(transport.stream(), messageType, requestId, from, &out);
    if (status != OpcUa_Good) {
        return status;
    }
    if (!body.empty()) {
        status = OpcUa_Stream_Write(out, const_cast<OpcUa_Byte*>(body.data()), static_cast<OpcUa_UInt32>(body.size()));
    }
    const OpcUa_StatusCode closed = OpcUa_Stream_Close(out);
    OpcUa_Stream_Delete(&out);
    return status != OpcUa_Good ? status : closed;
}

/* The owner's side of one received MSG or CLO chunk: header type, symmetric
 * header, the security set of its token, AppendInput. The message stream is
 * created on the first chunk with room for maxChunks. */
inline OpcUa_StatusCode receiveChunk(OpcUa_SecureChannel* to, const Bytes& chunk, OpcUa_Stream** message,
                                     OpcUa_UInt32 maxChunks = 64)
{
    Bytes copy = chunk;
    OpcUa_InputStream* transport = nullptr;
    OpcUa_StatusCode status =
        OpcUa_MemoryStream_CreateReadable(copy.data(), static_cast<OpcUa_UInt32>(copy.size()), &transport);
    if (status != OpcUa_Good) {
        return status;
    }
    OpcUa_UInt32 type = 0;
    OpcUa_UInt32 channelId = 0;
    OpcUa_UInt32 tokenId = 0;
    status = OpcUa_SecureStream_CheckInputHeaderType(transport, &type);
    if (status == OpcUa_Good) {
        status = OpcUa_SecureStream_DecodeSymmetricSecurityHeader(transport, &channelId, &tokenId);
    }
    if (status == OpcUa_Good && (type == OpcUa_SecureStream_HeaderType_Opn || channelId != to->SecureChannelId)) {
        status = OpcUa_BadSecureChannelIdInvalid;
    }
    OpcUa_SecurityKeyset* receiving = nullptr;
    OpcUa_CryptoProvider* provider = nullptr;
    if (status == OpcUa_Good) {
        status = to->GetSecuritySet(to, tokenId, &receiving, nullptr, &provider);
        if (status == OpcUa_Good) {
            if (*message == nullptr) {
                status = OpcUa_SecureStream_CreateInput(provider, to->MessageSecurityMode, maxChunks, message);
            }
            if (status == OpcUa_Good) {
                status = OpcUa_SecureStream_AppendInput(transport, *message, &receiving->SigningKey,
                                                        &receiving->EncryptionKey, &receiving->InitializationVector,
                                                        provider, to);
            }
            to->ReleaseSecuritySet(to, tokenId);
        }
    }
    OpcUa_Stream_Delete(&transport);
    return status;
}

/* Every byte a finished input stream yields. */
inline Bytes readAll(OpcUa_Stream* message)
{
    Bytes body;
    OpcUa_Byte piece[4096];
    for (;;) {
        OpcUa_UInt32 count = sizeof(piece);
        const OpcUa_StatusCode status = OpcUa_Stream_Read(message, piece, &count);
        body.insert(body.end(), piece, piece + count);
        if (status != OpcUa_Good || count == 0) {
            break;
        }
    }
    return body;
}

/* Receives a whole message of chunks; the body read back on success. */
inline OpcUa_StatusCode receiveMessage(OpcUa_SecureChannel* to, const std::vector<Bytes>& chunks, Bytes* body,
                                       OpcUa_UInt32 maxChunks = 64, OpcUa_UInt32* requestId = nullptr)
{
    OpcUa_Stream* message = nullptr;
    OpcUa_StatusCode status = OpcUa_Good;
    for (const Bytes& chunk : chunks) {
        status = receiveChunk(to, chunk, &message, maxChunks);
        if (status != OpcUa_Good) {
            break;
        }
    }
    if (status == OpcUa_Good && message != nullptr) {
        *body = readAll(message);
        if (requestId != nullptr) {
            *requestId = static_cast<OpcUa_SecureStream*>(message->Handle)->RequestId;
        }
    }
    OpcUa_Stream_Delete(&message);
    return status;
}

/* The fields of a symmetric chunk to build by hand. */
struct ChunkSpec {
    char type[5] = "MSGF";
    OpcUa_UInt32 channelId = 7;
    OpcUa_UInt32 tokenId = 1;
    OpcUa_UInt32 sequenceNumber = 1;
    OpcUa_UInt32 requestId = 1;
    Bytes body;
    int paddingSizeOverride = -1; /* written as PaddingSize instead of the true count */
};

inline void putUInt32(Bytes& bytes, size_t at, OpcUa_UInt32 value)
{
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<OpcUa_Byte>(value >> (8 * i));
    }
}

inline OpcUa_UInt32 getUInt32(const Bytes& bytes, size_t at)
{
    OpcUa_UInt32 value = 0;
    for (int i = 0; i < 4; ++i) {
        value |= static_cast<OpcUa_UInt32>(bytes[at + i]) << (8 * i);
    }
    return value;
}

/* A MSG or CLO chunk signed and encrypted like a peer would, with the
 * sending key set of a channel, but with every field chosen freely. */
inline Bytes forgeSymmetricChunk(const ChunkSpec& spec, OpcUa_UInt32 mode, OpcUa_CryptoProvider* provider,
                                 OpcUa_SecurityKeyset* sending)
{
    Bytes chunk(24);
    std::memcpy(chunk.data(), spec.type, 4);
    putUInt32(chunk, 8, spec.channelId);
    putUInt32(chunk, 12, spec.tokenId);
    putUInt32(chunk, 16, spec.sequenceNumber);
    putUInt32(chunk, 20, spec.requestId);
    chunk.insert(chunk.end(), spec.body.begin(), spec.body.end());
    const size_t S = mode == OpcUa_SecureChannel_Mode_None ? 0 : provider->SymmetricSignatureLength;
    if (mode == OpcUa_SecureChannel_Mode_SignAndEncrypt) {
        const size_t B = 16;
        const size_t N = (B - ((chunk.size() - 16) + 1 + S) % B) % B;
        const OpcUa_Byte written =
            static_cast<OpcUa_Byte>(spec.paddingSizeOverride >= 0 ? spec.paddingSizeOverride : static_cast<int>(N));
        chunk.insert(chunk.end(), N + 1, written);
    }
    putUInt32(chunk, 4, static_cast<OpcUa_UInt32>(chunk.size() + S));
    if (S > 0) {
        OpcUa_Byte mac[64];
        OpcUa_ByteString signature = {static_cast<OpcUa_Int32>(sizeof(mac)), mac};
        OpcUa_Crypto_SymmetricSign(provider, chunk.data(), static_cast<OpcUa_UInt32>(chunk.size()),
                                   &sending->SigningKey, &signature);
        chunk.insert(chunk.end(), mac, mac + signature.Length);
    }
    if (mode == OpcUa_SecureChannel_Mode_SignAndEncrypt) {
        OpcUa_UInt32 length = 0;
        OpcUa_Crypto_SymmetricEncrypt(provider, chunk.data() + 16, static_cast<OpcUa_UInt32>(chunk.size() - 16),
                                      &sending->EncryptionKey, sending->InitializationVector.Key.Data,
                                      chunk.data() + 16, &length);
    }
    return chunk;
}

} // namespace SecureTest

#endif
