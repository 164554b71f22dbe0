#include "opcua_securestream.h"
#include "opcua_securechannel_shared.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "nalto_log.h"
#include "opcua_binarydecoder.h"
#include "opcua_builtintypes.h"
#include "opcua_memory.h"
#include "opcua_memorystream.h"
#include "opcua_standardstatus.h"
#include "opcua_tcpstream.h"

namespace {

using NaltoUtil::TraceGroup::Stack;
using NaltoUtil::TraceLevel::Error;

constexpr OpcUa_UInt32 kCopyPiece = 4096;
constexpr OpcUa_UInt32 kUnlimitedBlock = 65536;
/* The memory of an output chunk: room for the symmetric header first, then
 * the first block for the body, doubling up to the chunk length as the chunk
 * fills (see reserve). */
constexpr OpcUa_UInt32 kHeaderBlock = 64;
constexpr OpcUa_UInt32 kFirstChunkBlock = 4096;
/* The room of a record block for a MSG or CLO output's first chunk (see
 * StreamRecords::headerRoom): the header and a short answer's body (a
 * Write's status, a Read of a scalar with both time stamps) fit. */
constexpr OpcUa_UInt32 kHeaderRoom = 128;
constexpr OpcUa_UInt32 kMaxHmacLength = 64;
/* The largest RSA key of the policies; plain blocks, and so the padding,
 * stay below it. */
constexpr OpcUa_UInt32 kMaxRsaBytes = 512;
constexpr OpcUa_UInt32 kMaxPadding = kMaxRsaBytes + 8;

/* A refusal of received or configured data: one record naming the check. */
#define SECURESTREAM_REFUSE(status, ...)      \
    do {                                      \
        NALTO_LOG(Error, Stack, __VA_ARGS__); \
        return (status);                      \
    } while (0)

void putUInt32(OpcUa_Byte* at, OpcUa_UInt32 value)
{
    at[0] = static_cast<OpcUa_Byte>(value);
    at[1] = static_cast<OpcUa_Byte>(value >> 8);
    at[2] = static_cast<OpcUa_Byte>(value >> 16);
    at[3] = static_cast<OpcUa_Byte>(value >> 24);
}

OpcUa_UInt32 getUInt32(const OpcUa_Byte* at)
{
    return static_cast<OpcUa_UInt32>(at[0]) | (static_cast<OpcUa_UInt32>(at[1]) << 8) |
           (static_cast<OpcUa_UInt32>(at[2]) << 16) | (static_cast<OpcUa_UInt32>(at[3]) << 24);
}

/* Makes a bounded (output) buffer that must grow to hold end bytes grow in
 * steps, at most to its maximum. Memory the thread of a connection once
 * touched stays in its heap for as long as the thread lives, so a chunk
 * takes what it holds, not the chunk length: first room for the header
 * only (an answer's stream is made before the service builds the answer,
 * whose memory would otherwise sit above the chunk and make it move when it
 * grows), then kFirstChunkBlock bytes when the body comes, then doubling, so
 * that a full chunk is reached in a few steps. The buffer grows in whole
 * blocks: the block is set to the new size. Unbounded (input) buffers keep
 * their block. */
void reserve(OpcUa_Buffer* buffer, OpcUa_UInt64 end)
{
    if (buffer->MaxSize == 0 || end <= buffer->Size || end > buffer->MaxSize) {
        return;
    }
    OpcUa_UInt64 size = buffer->Size == 0 ? kHeaderBlock
                                          : (buffer->Size < kFirstChunkBlock ? kFirstChunkBlock : 2ULL * buffer->Size);
    while (size < end) {
        size *= 2;
    }
    buffer->BlockSize = static_cast<OpcUa_UInt32>(size < buffer->MaxSize ? size : buffer->MaxSize);
}

/* Every write to a chunk buffer goes through here (see reserve). */
OpcUa_StatusCode bufferWrite(OpcUa_Buffer* buffer, const OpcUa_Byte* data, OpcUa_UInt32 count)
{
    reserve(buffer, static_cast<OpcUa_UInt64>(buffer->Position) + count);
    return OpcUa_Buffer_Write(buffer, data, count);
}

OpcUa_StatusCode writeUInt32(OpcUa_Buffer* buffer, OpcUa_UInt32 value)
{
    OpcUa_Byte bytes[4];
    putUInt32(bytes, value);
    return bufferWrite(buffer, bytes, 4);
}

/* Int32 length (-1 for null) and the bytes. */
OpcUa_StatusCode writeBytes(OpcUa_Buffer* buffer, const OpcUa_Byte* data, OpcUa_Int32 length)
{
    if (data == OpcUa_Null || length < 0) {
        return writeUInt32(buffer, 0xFFFFFFFFu);
    }
    OpcUa_StatusCode status = writeUInt32(buffer, static_cast<OpcUa_UInt32>(length));
    if (OpcUa_IsGood(status) && length > 0) {
        status = bufferWrite(buffer, data, static_cast<OpcUa_UInt32>(length));
    }
    return status;
}

/* count bytes of a chunk that its transport stream holds in memory, from
 * where the stream reads now, and the stream moved past them: a TCP input
 * stream's chunk or a readable memory stream's bytes. Every received chunk's
 * header is read so, without a decoder set up for each of its fields. Null,
 * with nothing read, for any other stream, a closed one and fewer bytes left
 * than count: the general read answers those, with its own statuses. */
const OpcUa_Byte* takeHeld(OpcUa_InputStream* stream, OpcUa_UInt32 count)
{
    if (stream->Handle == OpcUa_Null || stream->Type != OpcUa_StreamType_Input) {
        return OpcUa_Null;
    }
    OpcUa_Buffer* buffer = OpcUa_Null;
    if (stream->Read == OpcUa_TcpStream_Read) {
        auto* tcp = static_cast<OpcUa_TcpInputStream*>(stream->Handle);
        if (tcp->SanityCheck == OPCUA_TCPINPUTSTREAM_SANITY_CHECK && !tcp->Closed) {
            buffer = &tcp->Buffer;
        }
    } else if (stream->Read == OpcUa_MemoryStream_Read) {
        auto* memory = static_cast<OpcUa_MemoryStream*>(stream->Handle);
        if (memory->SanityCheck == OPCUA_MEMORYSTREAM_SANITY_CHECK && !memory->Closed) {
            buffer = memory->pBuffer;
        }
    }
    if (buffer == OpcUa_Null || buffer->SanityCheck != OPCUA_BUFFER_SANITY_CHECK || buffer->Data == OpcUa_Null ||
        buffer->Position > buffer->EndOfData || buffer->EndOfData - buffer->Position < count) {
        return OpcUa_Null;
    }
    const OpcUa_Byte* at = buffer->Data + buffer->Position;
    buffer->Position += count;
    return at;
}

/* The stream's own record behind the generic one, when the record is ours
 * and the slot being called is the one the record names. */
template <typename Slot>
OpcUa_SecureStream* secureOf(OpcUa_Stream* stream, Slot* OpcUa_Stream::*slot, Slot* expected)
{
    if (stream == OpcUa_Null || stream->Handle == OpcUa_Null || stream->*slot != expected) {
        return OpcUa_Null;
    }
    auto* secure = static_cast<OpcUa_SecureStream*>(stream->Handle);
    return secure->SanityCheck == OPCUA_SECURESTREAM_SANITY_CHECK ? secure : OpcUa_Null;
}

/* Any secure stream, whatever slot is used. */
OpcUa_SecureStream* anySecure(OpcUa_Stream* stream)
{
    if (stream == OpcUa_Null || stream->Handle == OpcUa_Null) {
        return OpcUa_Null;
    }
    auto* secure = static_cast<OpcUa_SecureStream*>(stream->Handle);
    return secure->SanityCheck == OPCUA_SECURESTREAM_SANITY_CHECK ? secure : OpcUa_Null;
}

struct Sizes {
    OpcUa_UInt32 plain = 1;
    OpcUa_UInt32 cipher = 1;
    OpcUa_UInt32 signature = 0;
};

OpcUa_StatusCode symmetricSizes(const OpcUa_CryptoProvider* provider, OpcUa_UInt32 mode, Sizes* sizes)
{
    *sizes = Sizes();
    if (mode == OpcUa_SecureChannel_Mode_None) {
        return OpcUa_Good;
    }
    if (mode != OpcUa_SecureChannel_Mode_Sign && mode != OpcUa_SecureChannel_Mode_SignAndEncrypt) {
        SECURESTREAM_REFUSE(OpcUa_BadSecurityModeRejected, "secure stream: unknown message security mode " << mode);
    }
    switch (provider->SymmetricSignatureAlgorithmId) {
    case OpcUa_Crypto_AlgId_HmacSha1:
        sizes->signature = 20;
        break;
    case OpcUa_Crypto_AlgId_HmacSha256:
        sizes->signature = 32;
        break;
    default:
        SECURESTREAM_REFUSE(OpcUa_BadNotSupported, "secure stream: symmetric signature algorithm "
                                                       << provider->SymmetricSignatureAlgorithmId
                                                       << " is not supported");
    }
    const bool aes = provider->SymmetricEncryptionAlgorithmId == OpcUa_Crypto_AlgId_Aes128Cbc ||
                     provider->SymmetricEncryptionAlgorithmId == OpcUa_Crypto_AlgId_Aes256Cbc;
    if (aes) {
        sizes->plain = 16;
        sizes->cipher = 16;
    } else if (mode == OpcUa_SecureChannel_Mode_SignAndEncrypt) {
        SECURESTREAM_REFUSE(OpcUa_BadNotSupported, "secure stream: symmetric encryption algorithm "
                                                       << provider->SymmetricEncryptionAlgorithmId
                                                       << " is not supported");
    }
    return OpcUa_Good;
}

OpcUa_StatusCode keyBytes(OpcUa_CryptoProvider* provider, OpcUa_Key* key, OpcUa_UInt32* bytes)
{
    OpcUa_UInt32 bits = 0;
    const OpcUa_StatusCode status = OpcUa_Crypto_GetAsymmetricKeyLength(provider, *key, &bits);
    if (OpcUa_IsBad(status)) {
        SECURESTREAM_REFUSE(status, "secure stream: RSA key length refused by the policy: " << OpcUa_StatusCode_Text(status));
    }
    if (bits == 0 || bits > 0xFFFFu) {
        SECURESTREAM_REFUSE(OpcUa_BadInvalidArgument, "secure stream: RSA key of " << bits << " bits");
    }
    *bytes = (bits + 7) / 8;
    return OpcUa_Good;
}

/* OPN sizes: blocks from the receiver's key, signature from the sender's. */
OpcUa_StatusCode asymmetricSizes(OpcUa_CryptoProvider* provider, OpcUa_UInt32 mode, OpcUa_Key* receiverKey,
                                 OpcUa_Key* senderKey, Sizes* sizes)
{
    *sizes = Sizes();
    if (mode == OpcUa_SecureChannel_Mode_None) {
        return OpcUa_Good;
    }
    if (mode == OpcUa_SecureChannel_Mode_Sign) {
        SECURESTREAM_REFUSE(OpcUa_BadInvalidArgument, "secure stream: OPN messages are not sent in mode Sign");
    }
    if (mode != OpcUa_SecureChannel_Mode_SignAndEncrypt) {
        SECURESTREAM_REFUSE(OpcUa_BadSecurityModeRejected, "secure stream: unknown message security mode " << mode);
    }
    OpcUa_UInt32 k = 0;
    OpcUa_UInt32 signature = 0;
    OpcUa_StatusCode status = keyBytes(provider, receiverKey, &k);
    if (OpcUa_IsGood(status)) {
        status = keyBytes(provider, senderKey, &signature);
    }
    if (OpcUa_IsBad(status)) {
        return status;
    }
    switch (provider->AsymmetricEncryptionAlgorithmId) {
    case OpcUa_Crypto_AlgId_RsaPkcs15:
        sizes->plain = k - 11;
        break;
    case OpcUa_Crypto_AlgId_RsaOaep:
        sizes->plain = k - 42;
        break;
    default:
        SECURESTREAM_REFUSE(OpcUa_BadNotSupported, "secure stream: asymmetric encryption algorithm "
                                                       << provider->AsymmetricEncryptionAlgorithmId
                                                       << " is not supported");
    }
    if (k <= 42) {
        SECURESTREAM_REFUSE(OpcUa_BadInvalidArgument, "secure stream: RSA key of " << k << " bytes is too short");
    }
    if (k > kMaxRsaBytes || signature > kMaxRsaBytes) {
        SECURESTREAM_REFUSE(OpcUa_BadNotSupported,
                            "secure stream: RSA keys above " << kMaxRsaBytes * 8 << " bits are not supported");
    }
    sizes->cipher = k;
    sizes->signature = signature;
    return OpcUa_Good;
}

/* The largest end of body of a chunk of length L (0: no limit) with header
 * size H; see the padding rule in FinishChunk. */
OpcUa_StatusCode computeChunkLimit(OpcUa_UInt32 mode, OpcUa_UInt32 chunkLength, OpcUa_UInt32 headerSize,
                                   const Sizes& sizes, OpcUa_UInt32* limit)
{
    const unsigned long long L = chunkLength == 0 ? 0xFFFFFFFFull : chunkLength;
    const unsigned long long H = headerSize;
    const unsigned long long S = sizes.signature;
    unsigned long long result = 0;
    switch (mode) {
    case OpcUa_SecureChannel_Mode_None:
        result = L;
        break;
    case OpcUa_SecureChannel_Mode_Sign:
        result = L > S ? L - S : 0;
        break;
    case OpcUa_SecureChannel_Mode_SignAndEncrypt: {
        if (H < 9 || H > L - 1) {
            SECURESTREAM_REFUSE(OpcUa_BadUnexpectedError, "secure stream: header of "
                                                              << headerSize << " bytes does not fit chunks of " << L
                                                              << " bytes");
        }
        const unsigned long long U = H - 8;
        const unsigned long long X = sizes.plain > 256 ? 1 : 0;
        const unsigned long long blocks = (L - U) / sizes.cipher;
        if (blocks == 0) {
            SECURESTREAM_REFUSE(OpcUa_BadUnexpectedError,
                                "secure stream: no cipher block fits chunks of " << L << " bytes");
        }
        const unsigned long long room = U + blocks * sizes.plain;
        result = room > S + 1 + X ? room - S - 1 - X : 0;
        break;
    }
    default:
        SECURESTREAM_REFUSE(OpcUa_BadSecurityModeRejected, "secure stream: unknown message security mode " << mode);
    }
    /* A chunk must carry at least one body byte, or writing never ends. */
    if (result <= H) {
        SECURESTREAM_REFUSE(OpcUa_BadUnexpectedError,
                            "secure stream: chunks of " << L << " bytes leave no room for a body");
    }
    *limit = result > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<OpcUa_UInt32>(result);
    return OpcUa_Good;
}

OpcUa_StatusCode copyByteString(const OpcUa_ByteString* source, OpcUa_ByteString* target)
{
    OpcUa_ByteString_Initialize(target);
    if (source == OpcUa_Null || source->Data == OpcUa_Null || source->Length < 0) {
        return OpcUa_Good;
    }
    target->Data = static_cast<OpcUa_Byte*>(
        OpcUa_Memory_Alloc(source->Length > 0 ? static_cast<OpcUa_UInt32>(source->Length) : 1));
    if (target->Data == OpcUa_Null) {
        return OpcUa_BadOutOfMemory;
    }
    if (source->Length > 0) {
        memcpy(target->Data, source->Data, static_cast<size_t>(source->Length));
    }
    target->Length = source->Length;
    return OpcUa_Good;
}

OpcUa_StatusCode copyKey(const OpcUa_Key* source, OpcUa_Key* target)
{
    OpcUa_Key_Initialize(target);
    if (source == OpcUa_Null || source->Type >= OpcUa_Crypto_KeyType_FirstHandle) {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_StatusCode status = copyByteString(&source->Key, &target->Key);
    if (OpcUa_IsGood(status)) {
        target->Type = source->Type;
    }
    return status;
}

/* Clears a key after wiping its bytes. */
void wipeKey(OpcUa_Key* key)
{
    if (key->Type < OpcUa_Crypto_KeyType_FirstHandle && key->Key.Data != OpcUa_Null && key->Key.Length > 0) {
        memset(key->Key.Data, 0, static_cast<size_t>(key->Key.Length));
    }
    OpcUa_Key_Clear(key);
}

// The longest public key taken from a certificate.
const OpcUa_Int32 kMaxPublicKeyLength = 65536;

OpcUa_StatusCode publicKeyOf(OpcUa_CryptoProvider* provider, OpcUa_ByteString* certificate, OpcUa_Key* key)
{
    OpcUa_Key_Initialize(key);
    if (certificate == OpcUa_Null || certificate->Data == OpcUa_Null || certificate->Length <= 0) {
        SECURESTREAM_REFUSE(OpcUa_BadInvalidArgument, "secure stream: a certificate is missing");
    }
    /* The key lies inside the certificate, so a buffer of the certificate's
     * length holds it: the certificate is decoded once, not once for the
     * key's length and again for the key. A key that does not fit after all
     * is asked for its length first, as any caller may. */
    const OpcUa_Int32 capacity = certificate->Length < kMaxPublicKeyLength ? certificate->Length : kMaxPublicKeyLength;
    key->Key.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(capacity)));
    key->Key.Length = capacity;
    OpcUa_StatusCode status = key->Key.Data == OpcUa_Null
                                  ? OpcUa_BadOutOfMemory
                                  : OpcUa_Crypto_GetPublicKeyFromCert(provider, certificate, OpcUa_Null, key);
    if (status == OpcUa_BadOutOfRange) {
        OpcUa_Key_Clear(key);
        OpcUa_Key_Initialize(key);
        status = OpcUa_Crypto_GetPublicKeyFromCert(provider, certificate, OpcUa_Null, key);
        if (OpcUa_IsGood(status) && (key->Key.Length <= 0 || key->Key.Length > kMaxPublicKeyLength)) {
            status = OpcUa_BadCertificateInvalid;
        }
        if (OpcUa_IsGood(status)) {
            key->Key.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(key->Key.Length)));
            status = key->Key.Data == OpcUa_Null
                         ? OpcUa_BadOutOfMemory
                         : OpcUa_Crypto_GetPublicKeyFromCert(provider, certificate, OpcUa_Null, key);
        }
    }
    if (OpcUa_IsGood(status) && (key->Key.Length <= 0 || key->Key.Length > kMaxPublicKeyLength)) {
        status = OpcUa_BadCertificateInvalid;
    }
    if (OpcUa_IsBad(status)) {
        OpcUa_Key_Clear(key);
        OpcUa_Key_Initialize(key);
        SECURESTREAM_REFUSE(status, "secure stream: no public key in the certificate: " << OpcUa_StatusCode_Text(status));
    }
    return OpcUa_Good;
}

void initEmptyBuffer(OpcUa_Buffer* buffer, OpcUa_UInt32 chunkLength)
{
    const OpcUa_UInt32 block = chunkLength == 0 ? kUnlimitedBlock : chunkLength;
    OpcUa_Buffer_Initialize(buffer, OpcUa_Null, 0, block, chunkLength, OpcUa_True);
}

/* The records of a stream and its first chunk slots, in one block: the
 * stream record first, so that the block is freed through it. */
constexpr OpcUa_UInt32 kInlineSlots = 4;
struct StreamRecords {
    OpcUa_Stream stream;
    OpcUa_SecureStream secure;
    OpcUa_Buffer slots[kInlineSlots];
    /* A MSG or CLO output's first chunk starts here: its header, and a body
     * of a few bytes, until the body needs more (see reserve), when it moves
     * to memory of its own (OpcUa_Buffer_Write copies what the buffer does
     * not own). A chunk still here when handed on moves first where it may
     * outlive the stream (ownChunkMemory): into the channel's queue, to a
     * transport other than UA TCP's (see handOn). */
    OpcUa_Byte headerRoom[kHeaderRoom];
};

/* See StreamRecords::headerRoom. */
OpcUa_StatusCode ownChunkMemory(OpcUa_Buffer* buffer)
{
    if (buffer->FreeBuffer || buffer->Data == OpcUa_Null) {
        return OpcUa_Good;
    }
    auto* data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(buffer->Size));
    if (data == OpcUa_Null) {
        return OpcUa_BadOutOfMemory;
    }
    memcpy(data, buffer->Data, buffer->EndOfData);
    buffer->Data = data;
    buffer->FreeBuffer = OpcUa_True;
    return OpcUa_Good;
}

/* Only an OPN stream holds certificates and keys; every other stream has a
 * record of each, empty. Their empty forms are written and recognised here,
 * as OpcUa_ByteString_Initialize and OpcUa_Key_Initialize write them, rather
 * than through six calls to set them and six to release them per stream. */
void emptyCredentials(OpcUa_SecureStream* s)
{
    for (OpcUa_ByteString* bytes : {&s->SenderCertificate, &s->ReceiverCertificate, &s->ReceiverCertificateThumbprint}) {
        bytes->Length = -1;
        bytes->Data = OpcUa_Null;
    }
    for (OpcUa_Key* key : {&s->PrivateKey, &s->SenderPublicKey, &s->ReceiverPublicKey}) {
        key->Type = OpcUa_Crypto_KeyType_Invalid;
        key->Key.Length = -1;
        key->Key.Data = OpcUa_Null;
        key->fpClearHandle = OpcUa_Null;
    }
}

/* A key whose clearing has something to free or wipe: bytes, or a handle
 * (which only its own release may drop). */
bool holdsKey(const OpcUa_Key* key)
{
    return key->Key.Data != OpcUa_Null || key->Type >= OpcUa_Crypto_KeyType_FirstHandle;
}

/* Releases what the certificate and key records hold; the records are left
 * to the caller, which clears or frees their block. */
void releaseCredentials(OpcUa_SecureStream* s)
{
    for (OpcUa_ByteString* bytes : {&s->SenderCertificate, &s->ReceiverCertificate, &s->ReceiverCertificateThumbprint}) {
        if (bytes->Data != OpcUa_Null) {
            OpcUa_ByteString_Clear(bytes);
        }
    }
    if (holdsKey(&s->PrivateKey)) {
        wipeKey(&s->PrivateKey);
    }
    for (OpcUa_Key* key : {&s->SenderPublicKey, &s->ReceiverPublicKey}) {
        if (holdsKey(key)) {
            OpcUa_Key_Clear(key);
        }
    }
}

/* A new record pair with every slot of the kind; the caller fills the rest.
 * With a channel (a server channel's, whose reference the caller holds) the
 * block is one the channel kept, when it has one: cleared when kept (see
 * releaseRecords), so it starts as a new one does. */
OpcUa_StatusCode allocate(OpcUa_StreamType type, OpcUa_UInt32 kind, OpcUa_UInt32 bufferSlots, OpcUa_Stream** stream,
                          OpcUa_SecureStream** secure, OpcUa_SecureChannel* channel = OpcUa_Null)
{
    *stream = OpcUa_Null;
    *secure = OpcUa_Null;
    if (bufferSlots == 0 || bufferSlots > kInlineSlots) {
        return OpcUa_BadInvalidArgument;
    }
    auto* records = channel != OpcUa_Null && channel->Release != OpcUa_Null
                        ? static_cast<StreamRecords*>(OpcUa_TcpSecureChannel_TakeSpareStream(channel))
                        : OpcUa_Null;
    if (records == OpcUa_Null) {
        records = static_cast<StreamRecords*>(OpcUa_Memory_Alloc(sizeof(StreamRecords)));
        if (records == OpcUa_Null) {
            return OpcUa_BadOutOfMemory;
        }
        memset(records, 0, sizeof(StreamRecords));
    }
    *stream = &records->stream;
    *secure = &records->secure;
    OpcUa_Buffer* buffers = records->slots;
    OpcUa_SecureStream* s = *secure;
    s->SanityCheck = OPCUA_SECURESTREAM_SANITY_CHECK;
    s->Buffers = buffers;
    s->InlineBuffers = buffers;
    s->Kind = kind;
    emptyCredentials(s);

    OpcUa_Stream* g = *stream;
    g->Type = type;
    g->Handle = s;
    g->GetPosition = OpcUa_SecureStream_GetPosition;
    g->SetPosition = OpcUa_SecureStream_SetPosition;
    g->Close = OpcUa_SecureStream_Close;
    g->Delete = OpcUa_SecureStream_Delete;
    const bool opnInput = type == OpcUa_StreamType_Input && kind == OpcUa_SecureStream_Kind_Asymmetric;
    if (!opnInput) {
        g->GetChunkLength = OpcUa_SecureStream_GetChunkLength;
        g->DetachBuffer = OpcUa_SecureStream_DetachBuffer;
        g->AttachBuffer = OpcUa_SecureStream_AttachBuffer;
    }
    if (type == OpcUa_StreamType_Input) {
        g->Read = OpcUa_SecureStream_Read;
    } else {
        g->Write = OpcUa_SecureStream_Write;
        g->Flush = OpcUa_SecureStream_FinishChunk;
    }
    return OpcUa_Good;
}

/* The header is made whole and written at once: every message's stream
 * writes one, and each write of a field would pass the buffer's checks. A
 * buffer without room for all of it takes none (the callers check the end
 * of data). */
OpcUa_StatusCode writeSymmetricHeader(OpcUa_SecureStream* s)
{
    OpcUa_Byte header[OpcUa_SecureStream_SymmetricHeaderSize];
    memcpy(header, s->MessageType == OpcUa_SecureStream_MessageType_Clo ? "CLOF0000" : "MSGF0000", 8);
    putUInt32(header + 8, s->SecureChannelId);
    putUInt32(header + 12, s->TokenId);
    putUInt32(header + 16, 0);
    putUInt32(header + 20, s->RequestId);
    return bufferWrite(&s->Buffers[0], header, sizeof(header));
}

void appendQueuedOutput(OpcUa_SecureChannel* channel, OpcUa_BufferList* element)
{
    OpcUa_BufferList** tail = &channel->QueuedOutput;
    while (*tail != OpcUa_Null) {
        tail = &(*tail)->pNext;
    }
    *tail = element;
}

/* Moves a buffer record into a new queue element; the record is left empty.
 * Its unsent bytes (from its position to its end of data) are counted. */
OpcUa_StatusCode queueBuffer(OpcUa_SecureChannel* channel, OpcUa_Buffer* buffer)
{
    auto* element = static_cast<OpcUa_BufferList*>(OpcUa_Memory_Alloc(sizeof(OpcUa_BufferList)));
    if (element == OpcUa_Null) {
        return OpcUa_BadOutOfMemory;
    }
    element->Buffer = *buffer;
    element->pNext = OpcUa_Null;
    memset(buffer, 0, sizeof(*buffer));
    appendQueuedOutput(channel, element);
    const OpcUa_Buffer& queued = element->Buffer;
    OpcUa_SecureChannel_CountQueuedBytes(channel,
                                         queued.EndOfData > queued.Position ? queued.EndOfData - queued.Position : 0);
    return OpcUa_Good;
}

/* Hands a finished chunk to the transport, or queues it behind output the
 * transport could not take yet. The stream's buffer is empty afterwards.
 * A chunk still in the record block's room is copied into memory of its own
 * only where it may outlive the stream: before the channel's queue takes it,
 * and before a transport other than UA TCP's does. The UA TCP stream writes
 * the attached chunk to its socket within the flush (the socket's write
 * copies what it takes and keeps no pointer) and gives the record back at
 * the detach; what the socket did not take is owned and queued. */
OpcUa_StatusCode handOn(OpcUa_SecureStream* s, OpcUa_Boolean isLast)
{
    OpcUa_SecureChannel* channel = s->SecureChannel;
    OpcUa_Buffer* buffer = &s->Buffers[0];
    const bool lentToTcp = s->TransportStream != OpcUa_Null && s->TransportStream->Flush == OpcUa_TcpStream_Flush &&
                           s->TransportStream->AttachBuffer == OpcUa_TcpStream_AttachBuffer &&
                           s->TransportStream->DetachBuffer == OpcUa_TcpStream_DetachBuffer;
    if (!lentToTcp) {
        const OpcUa_StatusCode owned = ownChunkMemory(buffer);
        if (OpcUa_IsBad(owned)) {
            return owned;
        }
    }
    if (!channel->OutputBlocked && channel->SendPending != OpcUa_Null && channel->SendPending(channel)) {
        /* The transport still sends older bytes: this chunk waits behind
         * them in the channel until the transport reports its queue empty. */
        channel->OutputBlocked = OpcUa_True;
    }
    if (channel->OutputBlocked) {
        const OpcUa_StatusCode owned = ownChunkMemory(buffer);
        if (OpcUa_IsBad(owned)) {
            return owned;
        }
        buffer->Position = 0;
        OpcUa_StatusCode status = queueBuffer(channel, buffer);
        /* a chunk that found no place in the queue is not kept either */
        OpcUa_Buffer_Clear(buffer);
        initEmptyBuffer(buffer, s->ChunkLength);
        return status;
    }
    OpcUa_StatusCode status = OpcUa_Stream_AttachBuffer(s->TransportStream, buffer);
    if (OpcUa_IsBad(status)) {
        return status;
    }
    status = OpcUa_Stream_Flush(s->TransportStream, isLast);
    OpcUa_Buffer taken;
    memset(&taken, 0, sizeof(taken));
    OpcUa_StatusCode detached = OpcUa_Stream_DetachBuffer(s->TransportStream, &taken);
    if (status == OpcUa_BadWouldBlock) {
        /* The transport kept its position at the bytes it wrote: what is left
         * waits in the channel until the transport can take it (in memory of
         * its own, copied from the room when the chunk still lies there). */
        if (OpcUa_IsGood(detached)) {
            detached = ownChunkMemory(&taken);
        }
        status = OpcUa_IsGood(detached) ? queueBuffer(channel, &taken) : detached;
        OpcUa_Buffer_Clear(&taken);
        channel->OutputBlocked = OpcUa_True;
        initEmptyBuffer(buffer, s->ChunkLength);
        return status;
    }
    if (OpcUa_IsGood(detached) && taken.Data != OpcUa_Null) {
        *buffer = taken;
        OpcUa_Buffer_SetEmpty(buffer);
    } else {
        OpcUa_Buffer_Clear(&taken);
        initEmptyBuffer(buffer, s->ChunkLength);
    }
    return status;
}

/* Signs the buffer from offset 0 to its end of data and appends the
 * signature of exactly SignatureSize bytes. */
OpcUa_StatusCode signChunk(OpcUa_SecureStream* s, OpcUa_CryptoProvider* provider, OpcUa_Key* key, bool symmetric)
{
    OpcUa_Buffer* buffer = &s->Buffers[0];
    if (key == OpcUa_Null || provider == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_StatusCode status = OpcUa_Good;
    OpcUa_ByteString signature;
    if (symmetric) {
        OpcUa_Byte mac[kMaxHmacLength];
        signature.Length = static_cast<OpcUa_Int32>(sizeof(mac));
        signature.Data = mac;
        status = OpcUa_Crypto_SymmetricSign(provider, buffer->Data, buffer->EndOfData, key, &signature);
        if (OpcUa_IsGood(status) && signature.Length != static_cast<OpcUa_Int32>(s->SignatureSize)) {
            status = OpcUa_BadUnexpectedError;
        }
        if (OpcUa_IsGood(status)) {
            buffer->Position = buffer->EndOfData;
            status = bufferWrite(buffer, mac, s->SignatureSize);
        }
    } else {
        signature.Length = static_cast<OpcUa_Int32>(s->SignatureSize);
        signature.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(s->SignatureSize));
        if (signature.Data == OpcUa_Null) {
            return OpcUa_BadOutOfMemory;
        }
        OpcUa_ByteString data = {static_cast<OpcUa_Int32>(buffer->EndOfData), buffer->Data};
        status = OpcUa_Crypto_AsymmetricSign(provider, data, key, &signature);
        if (OpcUa_IsGood(status) && signature.Length != static_cast<OpcUa_Int32>(s->SignatureSize)) {
            NALTO_LOG(Error, Stack,
                      "secure stream: the private key's signature has "
                          << signature.Length << " bytes, the certificate's key " << s->SignatureSize);
            status = OpcUa_BadInvalidArgument;
        }
        if (OpcUa_IsGood(status)) {
            buffer->Position = buffer->EndOfData;
            status = bufferWrite(buffer, signature.Data, s->SignatureSize);
        }
        OpcUa_Memory_Free(signature.Data);
    }
    if (OpcUa_IsBad(status)) {
        NALTO_LOG(Error, Stack, "secure stream: signing a chunk failed: " << OpcUa_StatusCode_Text(status));
    }
    return status;
}

/* Encrypts from the buffer position to its end of data in place. */
OpcUa_StatusCode encryptChunk(OpcUa_SecureStream* s, OpcUa_CryptoProvider* provider, OpcUa_Key* key, bool symmetric,
                              OpcUa_Key* vector)
{
    OpcUa_Buffer* buffer = &s->Buffers[0];
    if (key == OpcUa_Null || provider == OpcUa_Null || buffer->Position > buffer->EndOfData) {
        return OpcUa_BadInvalidArgument;
    }
    const OpcUa_UInt32 start = buffer->Position;
    const OpcUa_UInt32 length = buffer->EndOfData - start;
    OpcUa_UInt32 outLength = 0;
    OpcUa_StatusCode status = OpcUa_Good;
    if (symmetric) {
        if (vector == OpcUa_Null || vector->Key.Data == OpcUa_Null || vector->Key.Length < 16) {
            return OpcUa_BadInvalidArgument;
        }
        status = OpcUa_Crypto_SymmetricEncrypt(provider, buffer->Data + start, length, key, vector->Key.Data,
                                               buffer->Data + start, &outLength);
        if (OpcUa_IsGood(status) && outLength != length) {
            status = OpcUa_BadUnexpectedError;
        }
    } else {
        status = OpcUa_Crypto_AsymmetricEncrypt(provider, buffer->Data + start, length, key, OpcUa_Null, &outLength);
        OpcUa_Byte* cipher = OpcUa_Null;
        if (OpcUa_IsGood(status)) {
            cipher = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(outLength));
            status = cipher == OpcUa_Null ? OpcUa_BadOutOfMemory
                                          : OpcUa_Crypto_AsymmetricEncrypt(provider, buffer->Data + start, length, key,
                                                                           cipher, &outLength);
        }
        if (OpcUa_IsGood(status)) {
            buffer->Position = start;
            status = bufferWrite(buffer, cipher, outLength);
        }
        OpcUa_Memory_Free(cipher);
    }
    if (OpcUa_IsBad(status)) {
        NALTO_LOG(Error, Stack, "secure stream: encrypting a chunk failed: " << OpcUa_StatusCode_Text(status));
        return status;
    }
    buffer->EndOfData = start + outLength;
    buffer->Position = buffer->EndOfData;
    return OpcUa_Good;
}

/* Steps from the connection check to the finished chunk bytes. */
OpcUa_StatusCode completeChunk(OpcUa_SecureStream* s)
{
    OpcUa_SecureChannel* channel = s->SecureChannel;
    if (channel->TransportConnection == OpcUa_Null) {
        SECURESTREAM_REFUSE(OpcUa_BadNotConnected,
                            "secure channel " << channel->SecureChannelId << " has no transport connection to send on");
    }
    const bool symmetric = s->Kind == OpcUa_SecureStream_Kind_Symmetric;
    OpcUa_CryptoProvider* provider = s->CryptoProvider;
    OpcUa_Key* signingKey = &s->PrivateKey;
    OpcUa_Key* encryptionKey = &s->ReceiverPublicKey;
    OpcUa_Key* vector = OpcUa_Null;
    OpcUa_UInt32 tokenId = 0;
    /* whether the security set is held (the channel's Mutex) until the end */
    bool held = false;
    if (symmetric) {
        OpcUa_SecurityKeyset* sending = OpcUa_Null;
        /* A secure listener's channel changes its keys only under the write
         * mutex too, which this stream holds: no hold of the Mutex (see
         * OpcUa_TcpSecureChannel_SendingSetUnheld). Any other channel is
         * held under the channel's lock until it is released. The next
         * sequence number is the write mutex's either way. */
        if (!OpcUa_TcpSecureChannel_SendingSetUnheld(channel, &tokenId, &sending, &provider)) {
            OpcUa_StatusCode status =
                channel->GetCurrentSecuritySet(channel, &tokenId, OpcUa_Null, &sending, &provider);
            if (OpcUa_IsBad(status)) {
                return status;
            }
            held = true;
        }
        /* a snapshot of the state (OpcUa_SecureChannel_OpenNow) */
        if (!OpcUa_SecureChannel_OpenNow(channel) || sending == OpcUa_Null) {
            if (held) {
                channel->ReleaseSecuritySet(channel, tokenId);
            }
            SECURESTREAM_REFUSE(OpcUa_BadSecureChannelClosed,
                                "secure channel " << channel->SecureChannelId << " is not open");
        }
        signingKey = &sending->SigningKey;
        encryptionKey = &sending->EncryptionKey;
        vector = &sending->InitializationVector;
    }

    OpcUa_Buffer* buffer = &s->Buffers[0];
    const OpcUa_UInt32 U = s->HeaderSize - OpcUa_SecureStream_SequenceHeaderSize;
    // Unsigned arithmetic: 0xFFFFFFFF is followed by 0.
    const OpcUa_UInt32 sequenceNumber =
        symmetric ? ++channel->LastSentSequenceNumber : channel->GetSequenceNumber(channel);
    if (symmetric) {
        putUInt32(buffer->Data + 12, tokenId);
        s->TokenId = tokenId;
    }
    putUInt32(buffer->Data + U, sequenceNumber);
    buffer->Position = buffer->EndOfData;

    OpcUa_StatusCode status = OpcUa_Good;
    switch (s->SecurityMode) {
    case OpcUa_SecureChannel_Mode_None:
        putUInt32(buffer->Data + 4, buffer->EndOfData);
        break;
    case OpcUa_SecureChannel_Mode_Sign:
        putUInt32(buffer->Data + 4, buffer->EndOfData + s->SignatureSize);
        status = signChunk(s, provider, signingKey, symmetric);
        break;
    case OpcUa_SecureChannel_Mode_SignAndEncrypt: {
        /* N padding bytes plus the PaddingSize byte (plus ExtraPaddingSize
         * for blocks above 256 bytes) make the encrypted part, signature
         * included, whole blocks. */
        const unsigned long long B = s->PlainBlockSize;
        const unsigned long long X = B > 256 ? 1 : 0;
        const unsigned long long E = buffer->EndOfData;
        const unsigned long long S = s->SignatureSize;
        const unsigned long long N = (B - ((E - U) + 1 + X + S) % B) % B;
        OpcUa_Byte padding[kMaxPadding];
        memset(padding, static_cast<int>(N & 0xFF), static_cast<size_t>(N + 1));
        if (X != 0) {
            padding[N + 1] = static_cast<OpcUa_Byte>(N >> 8);
        }
        status = bufferWrite(buffer, padding, static_cast<OpcUa_UInt32>(N + 1 + X));
        const unsigned long long messageSize = U + ((E + N + 1 + X + S - U) / B) * s->CipherBlockSize;
        if (OpcUa_IsGood(status)) {
            putUInt32(buffer->Data + 4, static_cast<OpcUa_UInt32>(messageSize));
            status = signChunk(s, provider, signingKey, symmetric);
        }
        if (OpcUa_IsGood(status)) {
            buffer->Position = U;
            status = encryptChunk(s, provider, encryptionKey, symmetric, vector);
        }
        if (OpcUa_IsGood(status) && buffer->EndOfData != messageSize) {
            NALTO_LOG(Error, Stack,
                      "secure stream: encrypted chunk of " << buffer->EndOfData << " bytes, announced " << messageSize);
            status = OpcUa_BadUnexpectedError;
        }
        break;
    }
    default:
        status = OpcUa_Bad;
        break;
    }
    if (held) {
        channel->ReleaseSecuritySet(channel, tokenId);
    }
    return status;
}

/* The stream's hold of the write mutex ends: left, unless it is the hold a
 * caller lent (see WriteMutexLent), which the caller leaves itself. */
void dropWriteMutex(OpcUa_SecureStream* s, OpcUa_SecureChannel* channel)
{
    s->HoldsWriteMutex = OpcUa_False;
    if (s->WriteMutexLent) {
        s->WriteMutexLent = OpcUa_False;
        return;
    }
    channel->UnlockWriteMutex(channel);
}

OpcUa_StatusCode finishChunk(OpcUa_SecureStream* s, OpcUa_Boolean isLast)
{
    if (s->Closed) {
        return OpcUa_BadInvalidState;
    }
    OpcUa_Buffer* buffer = &s->Buffers[0];
    OpcUa_SecureChannel* channel = s->SecureChannel;
    if (buffer->EndOfData == 0) {
        if (isLast && s->HoldsWriteMutex) {
            dropWriteMutex(s, channel);
        }
        return OpcUa_Good;
    }
    const OpcUa_UInt32 body = buffer->EndOfData > s->HeaderSize ? buffer->EndOfData - s->HeaderSize : 0;
    if (!isLast && s->HoldFirstChunk && s->ChunksSent == 0) {
        /* the owner asked for it and expects it: no record */
        s->FirstChunkFull = OpcUa_True;
        return OpcUa_BadEncodingLimitsExceeded;
    }
    if (!isLast && s->PeerMaxChunkCount != 0 && s->ChunksSent + 1 >= s->PeerMaxChunkCount) {
        s->TooLarge = OpcUa_True;
        SECURESTREAM_REFUSE(OpcUa_BadResponseTooLarge, "secure stream: the message needs more than the receiver's "
                                                           << s->PeerMaxChunkCount << " chunks");
    }
    if (s->PeerMaxMessageSize != 0 &&
        static_cast<unsigned long long>(s->BodyBytesSent) + body > s->PeerMaxMessageSize) {
        s->TooLarge = OpcUa_True;
        SECURESTREAM_REFUSE(OpcUa_BadResponseTooLarge, "secure stream: the message exceeds the receiver's limit of "
                                                           << s->PeerMaxMessageSize << " bytes");
    }
    if (!isLast) {
        buffer->Data[3] = 'C';
    }
    if (!s->HoldsWriteMutex) {
        channel->LockWriteMutex(channel);
        s->HoldsWriteMutex = OpcUa_True;
    }
    OpcUa_StatusCode status = completeChunk(s);
    if (OpcUa_IsGood(status)) {
        status = handOn(s, isLast);
    }
    if (OpcUa_IsBad(status)) {
        /* After a failed intermediate chunk the message is broken; the mutex
         * stays held until the stream is deleted so that no other message
         * slips between its chunks, and nothing more of the message is sent. */
        if (isLast) {
            dropWriteMutex(s, channel);
        }
        s->Closed = OpcUa_True;
        return status;
    }
    ++s->ChunksSent;
    s->BodyBytesSent += body;
    if (isLast) {
        if (channel->QueuedOutput != OpcUa_Null) {
            OpcUa_SecureChannel_CountQueuedMessage(channel);
            if (channel->MessageQueued != OpcUa_Null) {
                channel->MessageQueued(channel);
            }
        }
        dropWriteMutex(s, channel);
    } else {
        OpcUa_Buffer_SetEmpty(buffer);
        /* The next chunk's header needs memory of its own when the chunk's
         * went to the transport: without it the message cannot go on (its
         * owner may still abort it: the chunks sent are counted). */
        const OpcUa_StatusCode header = writeSymmetricHeader(s);
        if (OpcUa_IsBad(header) || buffer->EndOfData != OpcUa_SecureStream_SymmetricHeaderSize) {
            return OpcUa_IsBad(header) ? header : OpcUa_BadOutOfMemory;
        }
    }
    return OpcUa_Good;
}

/* Frees the chunk buffers of a stream and the array. */
void freeBuffers(OpcUa_SecureStream* s)
{
    if (s->Buffers == OpcUa_Null) {
        return;
    }
    const OpcUa_UInt32 count = s->BuffersUsed > 0 ? s->BuffersUsed : 1;
    for (OpcUa_UInt32 i = 0; i < count; ++i) {
        OpcUa_Buffer_Clear(&s->Buffers[i]);
    }
    if (s->Buffers != s->InlineBuffers) {
        OpcUa_Memory_Free(s->Buffers);
    }
    s->Buffers = OpcUa_Null;
    s->BuffersUsed = 0;
}

/* The received chunk as an owned buffer, positioned where the caller left
 * the transport stream (after the security header). */
OpcUa_StatusCode takeChunk(OpcUa_Stream* transport, OpcUa_Buffer* chunk)
{
    memset(chunk, 0, sizeof(*chunk));
    OpcUa_StatusCode status = OpcUa_Stream_DetachBuffer(transport, chunk);
    if (status == OpcUa_BadNotSupported) {
        OpcUa_UInt32 position = 0;
        OpcUa_UInt32 chunkLength = 0;
        status = OpcUa_Stream_GetPosition(transport, &position);
        if (OpcUa_IsGood(status)) {
            status = OpcUa_Stream_SetPosition(transport, 0);
        }
        if (OpcUa_IsBad(status)) {
            return status;
        }
        if (OpcUa_IsBad(OpcUa_Stream_GetChunkLength(transport, &chunkLength)) || chunkLength == 0) {
            chunkLength = kCopyPiece;
        }
        OpcUa_Buffer_Initialize(chunk, OpcUa_Null, 0, chunkLength, 0, OpcUa_True);
        OpcUa_Byte piece[kCopyPiece];
        for (;;) {
            OpcUa_UInt32 count = kCopyPiece;
            const OpcUa_StatusCode read = OpcUa_Stream_Read(transport, piece, &count);
            if (count > 0) {
                status = bufferWrite(chunk, piece, count);
                if (OpcUa_IsBad(status)) {
                    OpcUa_Buffer_Clear(chunk);
                    return status;
                }
            }
            if (OpcUa_IsBad(read) || count == 0) {
                break;
            }
        }
        OpcUa_Stream_SetPosition(transport, position);
        if (position > chunk->EndOfData) {
            OpcUa_Buffer_Clear(chunk);
            return OpcUa_BadInvalidArgument;
        }
        chunk->Position = position;
        return OpcUa_Good;
    }
    if (OpcUa_IsBad(status)) {
        return status;
    }
    if (chunk->Data == OpcUa_Null || chunk->EndOfData > chunk->Size || chunk->Position > chunk->EndOfData) {
        OpcUa_Buffer_Clear(chunk);
        SECURESTREAM_REFUSE(OpcUa_BadInvalidArgument, "secure stream: the transport handed over an inconsistent chunk");
    }
    if (!chunk->FreeBuffer) {
        /* The chunk is checked and decrypted in place: work on an own copy of
         * memory that belongs to someone else. */
        auto* copy = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(chunk->EndOfData > 0 ? chunk->EndOfData : 1));
        if (copy == OpcUa_Null) {
            memset(chunk, 0, sizeof(*chunk));
            return OpcUa_BadOutOfMemory;
        }
        if (chunk->EndOfData > 0) {
            memcpy(copy, chunk->Data, chunk->EndOfData);
        }
        chunk->Data = copy;
        chunk->Size = chunk->EndOfData > 0 ? chunk->EndOfData : 1;
        chunk->FreeBuffer = OpcUa_True;
    }
    return OpcUa_Good;
}

OpcUa_StatusCode verifyTail(OpcUa_SecureStream* s, OpcUa_Buffer* chunk, OpcUa_UInt32 position, OpcUa_UInt32* end,
                            OpcUa_Key* verifyKey, OpcUa_CryptoProvider* provider, bool symmetric)
{
    const OpcUa_UInt32 S = s->SignatureSize;
    if (*end < position || *end - position < S) {
        SECURESTREAM_REFUSE(OpcUa_BadInvalidArgument, "secure stream: chunk of " << *end
                                                                                 << " bytes is shorter than its " << S
                                                                                 << "-byte signature");
    }
    if (verifyKey == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    const OpcUa_UInt32 signedLength = *end - S;
    OpcUa_ByteString signature = {static_cast<OpcUa_Int32>(S), chunk->Data + signedLength};
    OpcUa_StatusCode status;
    if (symmetric) {
        status = OpcUa_Crypto_SymmetricVerify(provider, chunk->Data, signedLength, verifyKey, &signature);
    } else {
        OpcUa_ByteString data = {static_cast<OpcUa_Int32>(signedLength), chunk->Data};
        status = OpcUa_Crypto_AsymmetricVerify(provider, data, verifyKey, &signature);
    }
    if (OpcUa_IsBad(status)) {
        SECURESTREAM_REFUSE(status, "secure stream: chunk signature check failed: " << OpcUa_StatusCode_Text(status));
    }
    *end = signedLength;
    return OpcUa_Good;
}

/* Thumbprint of the own certificate equals the one the sender named. */
OpcUa_StatusCode checkThumbprint(OpcUa_SecureStream* s, OpcUa_CryptoProvider* provider)
{
    OpcUa_Byte digest[64];
    OpcUa_ByteString thumbprint = {-1, OpcUa_Null};
    OpcUa_StatusCode status = OpcUa_Crypto_GetCertificateThumbprint(provider, &s->ReceiverCertificate, &thumbprint);
    if (OpcUa_IsGood(status) &&
        (thumbprint.Length <= 0 || thumbprint.Length > static_cast<OpcUa_Int32>(sizeof(digest)))) {
        status = OpcUa_BadUnexpectedError;
    }
    if (OpcUa_IsGood(status)) {
        thumbprint.Data = digest;
        status = OpcUa_Crypto_GetCertificateThumbprint(provider, &s->ReceiverCertificate, &thumbprint);
    }
    if (OpcUa_IsBad(status)) {
        SECURESTREAM_REFUSE(status, "secure stream: no thumbprint of the own certificate: " << OpcUa_StatusCode_Text(status));
    }
    const OpcUa_ByteString& received = s->ReceiverCertificateThumbprint;
    if (received.Length != thumbprint.Length || received.Data == OpcUa_Null ||
        memcmp(received.Data, digest, static_cast<size_t>(thumbprint.Length)) != 0) {
        SECURESTREAM_REFUSE(OpcUa_BadCertificateInvalid,
                            "secure stream: the OPN names another receiver certificate (thumbprint of "
                                << received.Length << " bytes does not match)");
    }
    return OpcUa_Good;
}

/* Checks and strips one chunk in place; on success the buffer position is
 * at the sequence header and its end of data at the end of the body. */
OpcUa_StatusCode unprotect(OpcUa_SecureStream* s, OpcUa_Buffer* chunk, OpcUa_Key* verifyKey, OpcUa_Key* decryptKey,
                           OpcUa_Key* vector, OpcUa_CryptoProvider* provider)
{
    const bool symmetric = s->Kind == OpcUa_SecureStream_Kind_Symmetric;
    const OpcUa_UInt32 position = chunk->Position;
    OpcUa_UInt32 end = chunk->EndOfData;
    switch (s->SecurityMode) {
    case OpcUa_SecureChannel_Mode_None:
        break;
    case OpcUa_SecureChannel_Mode_Sign: {
        OpcUa_StatusCode status = verifyTail(s, chunk, position, &end, verifyKey, provider, symmetric);
        if (OpcUa_IsBad(status)) {
            return status;
        }
        break;
    }
    case OpcUa_SecureChannel_Mode_SignAndEncrypt: {
        if (!symmetric) {
            OpcUa_StatusCode status = checkThumbprint(s, provider);
            if (OpcUa_IsBad(status)) {
                return status;
            }
        }
        if (decryptKey == OpcUa_Null) {
            return OpcUa_BadInvalidArgument;
        }
        const OpcUa_UInt32 cipherLength = end - position;
        if (cipherLength == 0 || cipherLength % s->CipherBlockSize != 0) {
            SECURESTREAM_REFUSE(OpcUa_BadInvalidArgument, "secure stream: encrypted part of "
                                                              << cipherLength << " bytes is not a whole number of "
                                                              << s->CipherBlockSize << "-byte blocks");
        }
        if (!symmetric && s->MaxCipherBlocks != 0 && cipherLength / s->CipherBlockSize > s->MaxCipherBlocks) {
            SECURESTREAM_REFUSE(OpcUa_BadRequestTooLarge, "secure stream: OPN with a ciphertext of "
                                                              << cipherLength / s->CipherBlockSize
                                                              << " cipher blocks, more than the "
                                                              << s->MaxCipherBlocks << " an OPN request needs");
        }
        OpcUa_UInt32 plainLength = 0;
        OpcUa_StatusCode status;
        if (symmetric) {
            if (vector == OpcUa_Null || vector->Key.Data == OpcUa_Null || vector->Key.Length < 16) {
                return OpcUa_BadInvalidArgument;
            }
            status = OpcUa_Crypto_SymmetricDecrypt(provider, chunk->Data + position, cipherLength, decryptKey,
                                                   vector->Key.Data, chunk->Data + position, &plainLength);
        } else {
            status = OpcUa_Crypto_AsymmetricDecrypt(provider, chunk->Data + position, cipherLength, decryptKey,
                                                    chunk->Data + position, &plainLength);
        }
        if (plainLength > cipherLength) {
            plainLength = 0;
            if (OpcUa_IsGood(status)) {
                status = OpcUa_BadUnexpectedError;
            }
        }
        if (OpcUa_IsBad(status)) {
            if (status == OpcUa_BadSignatureInvalid && !symmetric) {
                /* A block that did not decrypt costs the same work as one
                 * that did: the signature check runs regardless, so that the
                 * answer's timing tells nothing about the padding. */
                OpcUa_UInt32 scratchEnd = position + plainLength;
                (void)verifyTail(s, chunk, position, &scratchEnd, verifyKey, provider, symmetric);
            }
            SECURESTREAM_REFUSE(status, "secure stream: chunk decryption failed: " << OpcUa_StatusCode_Text(status));
        }
        end = position + plainLength;
        status = verifyTail(s, chunk, position, &end, verifyKey, provider, symmetric);
        if (OpcUa_IsBad(status)) {
            return status;
        }
        const OpcUa_UInt32 X = s->PlainBlockSize > 256 ? 1 : 0;
        if (end < position + 1 + X) {
            SECURESTREAM_REFUSE(OpcUa_BadInvalidArgument, "secure stream: chunk too short for its padding size");
        }
        OpcUa_UInt32 padding = chunk->Data[end - 1 - X];
        if (X != 0) {
            padding |= static_cast<OpcUa_UInt32>(chunk->Data[end - 1]) << 8;
        }
        const OpcUa_UInt32 drop = padding + 1 + X;
        if (end - position < drop || end - position - drop < OpcUa_SecureStream_SequenceHeaderSize) {
            SECURESTREAM_REFUSE(OpcUa_BadInvalidArgument,
                                "secure stream: padding size " << padding << " reaches into the header");
        }
        end -= drop;
        break;
    }
    default:
        SECURESTREAM_REFUSE(OpcUa_BadInvalidArgument,
                            "secure stream: unknown message security mode " << s->SecurityMode);
    }
    chunk->EndOfData = end;
    return OpcUa_Good;
}

OpcUa_StatusCode createOpnKeys(OpcUa_SecureStream* s, OpcUa_CryptoProvider* provider, OpcUa_ByteString* receiver,
                               OpcUa_ByteString* sender)
{
    OpcUa_StatusCode status = publicKeyOf(provider, receiver, &s->ReceiverPublicKey);
    if (OpcUa_IsGood(status)) {
        status = publicKeyOf(provider, sender, &s->SenderPublicKey);
    }
    return status;
}

/* keeper: the channel whose reference the stream holds, or null. The block
 * is cleared before the channel keeps it: a kept block no longer goes back
 * to the heap, so what a stale pointer to the deleted stream would reach is
 * a record that every stream function refuses (no sanity check), holding no
 * pointer to the chunk buffers, keys or transport stream it had. The header
 * room is left as it is: it holds a chunk's bytes of this channel, never a
 * pointer, and the next output writes its header there before reading it. */
void releaseRecords(OpcUa_Stream* stream, OpcUa_SecureStream* s, OpcUa_SecureChannel* keeper)
{
    freeBuffers(s);
    releaseCredentials(s);
    s->SanityCheck = 0;
    // The secure record lies in the stream record's block.
    auto* records = reinterpret_cast<StreamRecords*>(stream);
    if (keeper != OpcUa_Null && static_cast<OpcUa_Void*>(&records->secure) == static_cast<OpcUa_Void*>(s)) {
        memset(records, 0, offsetof(StreamRecords, headerRoom));
        if (OpcUa_TcpSecureChannel_KeepSpareStream(keeper, records)) {
            return;
        }
    }
    OpcUa_Memory_Free(stream);
}

void deleteRecords(OpcUa_Stream* stream, OpcUa_SecureStream* s)
{
    releaseRecords(stream, s, OpcUa_Null);
}

} // namespace

OPCUA_BEGIN_EXTERN_C

namespace {

/* shapeKept: the channel's response shape (see ResponseShapeKnown) is used
 * when known, and made within the security set's hold when not; the caller
 * holds the channel's write mutex. */
OpcUa_StatusCode createSymmetricOutput(OpcUa_OutputStream* pTransportStream, OpcUa_UInt32 uMessageType,
                                       OpcUa_UInt32 uRequestId, OpcUa_SecureChannel* pChannel,
                                       OpcUa_OutputStream** ppStream, bool shapeKept)
{
    if (ppStream == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    *ppStream = OpcUa_Null;
    if (pTransportStream == OpcUa_Null || pChannel == OpcUa_Null ||
        (uMessageType != OpcUa_SecureStream_MessageType_Msg && uMessageType != OpcUa_SecureStream_MessageType_Clo)) {
        return OpcUa_BadInvalidArgument;
    }
    /* The header's token id is written again when each chunk is finished,
     * within that hold of the security set: 0 until then. */
    OpcUa_UInt32 tokenId = 0;
    Sizes sizes;
    OpcUa_UInt32 mode = 0;
    OpcUa_StatusCode status = OpcUa_Good;
    if (shapeKept && pChannel->ResponseShapeKnown) {
        mode = pChannel->ResponseShape[0];
        sizes.plain = pChannel->ResponseShape[1];
        sizes.cipher = pChannel->ResponseShape[2];
        sizes.signature = pChannel->ResponseShape[3];
    } else {
        OpcUa_CryptoProvider* provider = OpcUa_Null;
        status = pChannel->GetCurrentSecuritySet(pChannel, &tokenId, OpcUa_Null, OpcUa_Null, &provider);
        if (OpcUa_IsBad(status)) {
            return status;
        }
        mode = pChannel->MessageSecurityMode;
        status = provider == OpcUa_Null ? OpcUa_BadInvalidArgument : symmetricSizes(provider, mode, &sizes);
        /* only an open channel's shape is final (its policy and mode are
         * fixed by then) */
        if (shapeKept && OpcUa_IsGood(status) && pChannel->State == OpcUa_SecureChannelState_Open) {
            pChannel->ResponseShape[0] = mode;
            pChannel->ResponseShape[1] = sizes.plain;
            pChannel->ResponseShape[2] = sizes.cipher;
            pChannel->ResponseShape[3] = sizes.signature;
            pChannel->ResponseShapeKnown = OpcUa_True;
        }
        pChannel->ReleaseSecuritySet(pChannel, tokenId);
    }
    if (OpcUa_IsBad(status)) {
        return status;
    }
    OpcUa_UInt32 chunkLength = 0;
    status = OpcUa_Stream_GetChunkLength(pTransportStream, &chunkLength);
    if (OpcUa_IsBad(status)) {
        return status;
    }
    OpcUa_UInt32 limit = 0;
    status = computeChunkLimit(mode, chunkLength, OpcUa_SecureStream_SymmetricHeaderSize, sizes, &limit);
    if (OpcUa_IsBad(status)) {
        return status;
    }
    OpcUa_Stream* stream = OpcUa_Null;
    OpcUa_SecureStream* s = OpcUa_Null;
    status = allocate(OpcUa_StreamType_Output, OpcUa_SecureStream_Kind_Symmetric, 1, &stream, &s, pChannel);
    if (OpcUa_IsBad(status)) {
        return status;
    }
    s->TransportStream = pTransportStream;
    s->RequestId = uRequestId;
    s->SecureChannelId = pChannel->SecureChannelId;
    s->SecureChannel = pChannel;
    s->SecurityMode = mode;
    s->MessageType = uMessageType;
    s->TokenId = tokenId;
    s->ChunkLength = chunkLength;
    s->ChunkLimit = limit;
    s->HeaderSize = OpcUa_SecureStream_SymmetricHeaderSize;
    s->PlainBlockSize = sizes.plain;
    s->CipherBlockSize = sizes.cipher;
    s->SignatureSize = sizes.signature;
    s->BufferCapacity = 1;
    if (chunkLength >= kHeaderRoom) {
        /* the header in the block's room: no memory of its own until the
         * body outgrows it */
        OpcUa_Buffer_Initialize(&s->Buffers[0], reinterpret_cast<StreamRecords*>(stream)->headerRoom, 0, kHeaderRoom,
                                chunkLength, OpcUa_False);
    } else {
        initEmptyBuffer(&s->Buffers[0], chunkLength);
    }
    writeSymmetricHeader(s);
    if (s->Buffers[0].EndOfData != OpcUa_SecureStream_SymmetricHeaderSize) {
        deleteRecords(stream, s);
        return OpcUa_BadOutOfMemory;
    }
    *ppStream = stream;
    return OpcUa_Good;
}

} // namespace

OpcUa_StatusCode OpcUa_SecureStream_CreateOutput(OpcUa_OutputStream* pTransportStream, OpcUa_UInt32 uMessageType,
                                                 OpcUa_UInt32 uRequestId, OpcUa_SecureChannel* pChannel,
                                                 OpcUa_OutputStream** ppStream)
{
    return createSymmetricOutput(pTransportStream, uMessageType, uRequestId, pChannel, ppStream, false);
}

OpcUa_StatusCode OpcUa_SecureStream_CreateResponseOutput(OpcUa_OutputStream* pTransportStream, OpcUa_UInt32 uRequestId,
                                                         OpcUa_SecureChannel* pChannel, OpcUa_OutputStream** ppStream)
{
    /* A replaced security set slot may answer differently each time: its
     * shape is not kept. */
    const bool shapeKept = pChannel != OpcUa_Null &&
                           pChannel->GetCurrentSecuritySet == OpcUa_TcpSecureChannel_GetCurrentSecuritySet &&
                           pChannel->ReleaseSecuritySet == OpcUa_TcpSecureChannel_ReleaseSecuritySet;
    return createSymmetricOutput(pTransportStream, OpcUa_SecureStream_MessageType_Msg, uRequestId, pChannel, ppStream,
                                 shapeKept);
}

OpcUa_StatusCode OpcUa_SecureStream_CreateOpenSecureChannelOutput(
    OpcUa_OutputStream* pTransportStream, OpcUa_SecureChannel* pChannel, OpcUa_UInt32 uRequestId,
    OpcUa_String* pSecurityPolicyUri, OpcUa_UInt32 uSecurityMode, OpcUa_CryptoProvider* pCryptoProvider,
    OpcUa_ByteString* pSenderCertificate, OpcUa_Key* pSenderPrivateKey, OpcUa_ByteString* pReceiverCertificate,
    OpcUa_ByteString* pReceiverCertificateThumbprint, OpcUa_OutputStream** ppStream)
{
    if (ppStream == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    *ppStream = OpcUa_Null;
    if (pTransportStream == OpcUa_Null || pChannel == OpcUa_Null || pSecurityPolicyUri == OpcUa_Null ||
        pCryptoProvider == OpcUa_Null || uSecurityMode == 0) {
        return OpcUa_BadInvalidArgument;
    }
    if (uSecurityMode == OpcUa_SecureChannel_Mode_Sign) {
        SECURESTREAM_REFUSE(OpcUa_BadInvalidArgument, "secure stream: OPN messages are not sent in mode Sign");
    }
    const bool secured = uSecurityMode != OpcUa_SecureChannel_Mode_None;
    if (secured &&
        (pSenderPrivateKey == OpcUa_Null || pSenderCertificate == OpcUa_Null || pReceiverCertificate == OpcUa_Null)) {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_UInt32 chunkLength = 0;
    OpcUa_StatusCode status = OpcUa_Stream_GetChunkLength(pTransportStream, &chunkLength);
    if (OpcUa_IsBad(status)) {
        return status;
    }
    OpcUa_Stream* stream = OpcUa_Null;
    OpcUa_SecureStream* s = OpcUa_Null;
    status = allocate(OpcUa_StreamType_Output, OpcUa_SecureStream_Kind_Asymmetric, 1, &stream, &s);
    if (OpcUa_IsBad(status)) {
        return status;
    }
    s->TransportStream = pTransportStream;
    s->RequestId = uRequestId;
    s->SecureChannelId = pChannel->SecureChannelId;
    s->SecureChannel = pChannel;
    s->CryptoProvider = pCryptoProvider;
    s->SecurityMode = uSecurityMode;
    s->ChunkLength = chunkLength;
    s->BufferCapacity = 1;
    Sizes sizes;
    if (secured) {
        status = createOpnKeys(s, pCryptoProvider, pReceiverCertificate, pSenderCertificate);
        if (OpcUa_IsGood(status)) {
            status = copyKey(pSenderPrivateKey, &s->PrivateKey);
        }
        if (OpcUa_IsGood(status)) {
            status = copyByteString(pReceiverCertificate, &s->ReceiverCertificate);
        }
    }
    if (OpcUa_IsGood(status)) {
        status = asymmetricSizes(pCryptoProvider, uSecurityMode, &s->ReceiverPublicKey, &s->SenderPublicKey, &sizes);
    }
    if (OpcUa_IsGood(status)) {
        OpcUa_Buffer* buffer = &s->Buffers[0];
        initEmptyBuffer(buffer, chunkLength);
        status = bufferWrite(buffer, reinterpret_cast<const OpcUa_Byte*>("OPNF0000"), 8);
        if (OpcUa_IsGood(status)) {
            status = writeUInt32(buffer, pChannel->SecureChannelId);
        }
        if (OpcUa_IsGood(status)) {
            status =
                OpcUa_String_IsNull(pSecurityPolicyUri)
                    ? writeBytes(buffer, OpcUa_Null, -1)
                    : writeBytes(buffer,
                                 reinterpret_cast<const OpcUa_Byte*>(OpcUa_String_GetRawString(pSecurityPolicyUri)),
                                 static_cast<OpcUa_Int32>(OpcUa_String_StrSize(pSecurityPolicyUri)));
        }
        if (OpcUa_IsGood(status)) {
            status = secured ? writeBytes(buffer, pSenderCertificate->Data, pSenderCertificate->Length)
                             : writeBytes(buffer, OpcUa_Null, -1);
        }
        if (OpcUa_IsGood(status)) {
            status =
                secured && pReceiverCertificateThumbprint != OpcUa_Null
                    ? writeBytes(buffer, pReceiverCertificateThumbprint->Data, pReceiverCertificateThumbprint->Length)
                    : writeBytes(buffer, OpcUa_Null, -1);
        }
        if (OpcUa_IsGood(status)) {
            status = writeUInt32(buffer, 0);
        }
        if (OpcUa_IsGood(status)) {
            status = writeUInt32(buffer, uRequestId);
        }
        s->HeaderSize = buffer->Position;
        s->PlainBlockSize = sizes.plain;
        s->CipherBlockSize = sizes.cipher;
        s->SignatureSize = sizes.signature;
        if (OpcUa_IsGood(status)) {
            status = computeChunkLimit(uSecurityMode, chunkLength, s->HeaderSize, sizes, &s->ChunkLimit);
        } else {
            NALTO_LOG(Error, Stack,
                      "secure stream: the OPN security header does not fit a chunk of " << chunkLength << " bytes");
        }
    }
    if (OpcUa_IsBad(status)) {
        deleteRecords(stream, s);
        return status;
    }
    *ppStream = stream;
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_SecureStream_CreateInput(OpcUa_CryptoProvider* pCryptoProvider, OpcUa_UInt32 uSecurityMode,
                                                OpcUa_UInt32 uMaxChunkCount, OpcUa_InputStream** ppStream)
{
    return OpcUa_SecureStream_CreateChannelInput(pCryptoProvider, uSecurityMode, uMaxChunkCount, OpcUa_Null, ppStream);
}

OpcUa_StatusCode OpcUa_SecureStream_CreateChannelInput(OpcUa_CryptoProvider* pCryptoProvider,
                                                       OpcUa_UInt32 uSecurityMode, OpcUa_UInt32 uMaxChunkCount,
                                                       OpcUa_SecureChannel* pChannel, OpcUa_InputStream** ppStream)
{
    if (ppStream == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    *ppStream = OpcUa_Null;
    if (pCryptoProvider == OpcUa_Null || uMaxChunkCount == 0) {
        return OpcUa_BadInvalidArgument;
    }
    Sizes sizes;
    OpcUa_StatusCode status = symmetricSizes(pCryptoProvider, uSecurityMode, &sizes);
    if (OpcUa_IsBad(status)) {
        return status;
    }
    OpcUa_Stream* stream = OpcUa_Null;
    OpcUa_SecureStream* s = OpcUa_Null;
    const OpcUa_UInt32 slots = uMaxChunkCount < 4 ? uMaxChunkCount : 4;
    status = allocate(OpcUa_StreamType_Input, OpcUa_SecureStream_Kind_Symmetric, slots, &stream, &s, pChannel);
    if (OpcUa_IsBad(status)) {
        return status;
    }
    s->SecurityMode = uSecurityMode;
    s->BufferCapacity = uMaxChunkCount;
    s->BufferSlots = slots;
    s->HeaderSize = OpcUa_SecureStream_SymmetricHeaderSize;
    s->PlainBlockSize = sizes.plain;
    s->CipherBlockSize = sizes.cipher;
    s->SignatureSize = sizes.signature;
    *ppStream = stream;
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_SecureStream_CreateOpenSecureChannelInput(
    OpcUa_CryptoProvider* pCryptoProvider, OpcUa_UInt32 uSecurityMode, OpcUa_ByteString* pOwnCertificate,
    OpcUa_Key* pOwnPrivateKey, OpcUa_ByteString* pSenderCertificate, OpcUa_ByteString* pReceivedThumbprint,
    OpcUa_UInt32 uMaxChunkCount, OpcUa_InputStream** ppStream)
{
    if (ppStream == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    *ppStream = OpcUa_Null;
    if (pCryptoProvider == OpcUa_Null || uMaxChunkCount == 0) {
        return OpcUa_BadInvalidArgument;
    }
    const bool secured = uSecurityMode != OpcUa_SecureChannel_Mode_None;
    if (secured && (pOwnCertificate == OpcUa_Null || pOwnPrivateKey == OpcUa_Null)) {
        return OpcUa_BadInvalidArgument;
    }
    if (secured && (pSenderCertificate == OpcUa_Null || pSenderCertificate->Data == OpcUa_Null ||
                    pSenderCertificate->Length <= 0)) {
        SECURESTREAM_REFUSE(OpcUa_BadInvalidArgument, "secure stream: a secured OPN without sender certificate");
    }
    OpcUa_Stream* stream = OpcUa_Null;
    OpcUa_SecureStream* s = OpcUa_Null;
    /* An OPN message is one chunk; the slot for it is all there is. */
    OpcUa_StatusCode status = allocate(OpcUa_StreamType_Input, OpcUa_SecureStream_Kind_Asymmetric, 1, &stream, &s);
    if (OpcUa_IsBad(status)) {
        return status;
    }
    s->SecurityMode = uSecurityMode;
    s->BufferCapacity = 1;
    s->BufferSlots = 1;
    s->CryptoProvider = pCryptoProvider;
    Sizes sizes;
    if (secured) {
        status = createOpnKeys(s, pCryptoProvider, pOwnCertificate, pSenderCertificate);
        if (OpcUa_IsGood(status)) {
            status = copyKey(pOwnPrivateKey, &s->PrivateKey);
        }
        if (OpcUa_IsGood(status)) {
            status = copyByteString(pOwnCertificate, &s->ReceiverCertificate);
        }
        if (OpcUa_IsGood(status)) {
            status = copyByteString(pSenderCertificate, &s->SenderCertificate);
        }
        if (OpcUa_IsGood(status)) {
            status = copyByteString(pReceivedThumbprint, &s->ReceiverCertificateThumbprint);
        }
    }
    if (OpcUa_IsGood(status)) {
        status = asymmetricSizes(pCryptoProvider, uSecurityMode, &s->ReceiverPublicKey, &s->SenderPublicKey, &sizes);
    }
    if (OpcUa_IsBad(status)) {
        deleteRecords(stream, s);
        return status;
    }
    s->PlainBlockSize = sizes.plain;
    s->CipherBlockSize = sizes.cipher;
    s->SignatureSize = sizes.signature;
    *ppStream = stream;
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_SecureStream_CheckInputHeaderType(OpcUa_InputStream* pTransportStream, OpcUa_UInt32* puType)
{
    if (pTransportStream == OpcUa_Null || puType == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_Byte header[4];
    const OpcUa_Byte* held = takeHeld(pTransportStream, 8);
    if (held != OpcUa_Null) {
        // The message size is not used here.
        memcpy(header, held, sizeof(header));
    } else {
        OpcUa_UInt32 count = sizeof(header);
        OpcUa_StatusCode status = OpcUa_Stream_Read(pTransportStream, header, &count);
        if (OpcUa_IsBad(status) || count != sizeof(header)) {
            SECURESTREAM_REFUSE(OpcUa_Bad, "secure stream: chunk ends inside its message type");
        }
        OpcUa_UInt32 messageSize = 0;
        status = OpcUa_UInt32_BinaryDecode(&messageSize, pTransportStream);
        if (OpcUa_IsBad(status)) {
            SECURESTREAM_REFUSE(OpcUa_Bad, "secure stream: chunk ends inside its message size");
        }
    }
    const OpcUa_Byte chunkType = header[3];
    if (chunkType != 'F' && chunkType != 'C' && chunkType != 'A') {
        SECURESTREAM_REFUSE(OpcUa_Bad, "secure stream: unknown chunk type " << static_cast<unsigned int>(chunkType));
    }
    if (memcmp(header, "OPN", 3) == 0) {
        *puType = OpcUa_SecureStream_HeaderType_Opn;
    } else if (memcmp(header, "CLO", 3) == 0) {
        *puType = OpcUa_SecureStream_HeaderType_Clo;
    } else if (memcmp(header, "MSG", 3) == 0) {
        *puType = OpcUa_SecureStream_HeaderType_Msg;
    } else {
        SECURESTREAM_REFUSE(OpcUa_Bad, "secure stream: unknown message type");
    }
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_SecureStream_DecodeSymmetricSecurityHeader(OpcUa_InputStream* pTransportStream,
                                                                  OpcUa_UInt32* puChannelId, OpcUa_UInt32* puTokenId)
{
    if (pTransportStream == OpcUa_Null || puChannelId == OpcUa_Null || puTokenId == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    const OpcUa_Byte* held = takeHeld(pTransportStream, 8);
    if (held != OpcUa_Null) {
        *puChannelId = getUInt32(held);
        *puTokenId = getUInt32(held + 4);
        return OpcUa_Good;
    }
    OpcUa_StatusCode status = OpcUa_UInt32_BinaryDecode(puChannelId, pTransportStream);
    if (OpcUa_IsGood(status)) {
        status = OpcUa_UInt32_BinaryDecode(puTokenId, pTransportStream);
    }
    if (OpcUa_IsBad(status)) {
        SECURESTREAM_REFUSE(status, "secure stream: chunk ends inside its symmetric security header");
    }
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_SecureStream_DecodeAsymmetricSecurityHeader(OpcUa_InputStream* pTransportStream,
                                                                   OpcUa_UInt32* puChannelId,
                                                                   OpcUa_String* pSecurityPolicyUri,
                                                                   OpcUa_ByteString* pSenderCertificate,
                                                                   OpcUa_ByteString* pReceiverCertificateThumbprint)
{
    if (pTransportStream == OpcUa_Null || puChannelId == OpcUa_Null || pSecurityPolicyUri == OpcUa_Null ||
        pSenderCertificate == OpcUa_Null || pReceiverCertificateThumbprint == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_String_Clear(pSecurityPolicyUri);
    OpcUa_ByteString_Clear(pSenderCertificate);
    OpcUa_ByteString_Clear(pReceiverCertificateThumbprint);
    const char* field = "secure channel id";
    OpcUa_StatusCode status = OpcUa_UInt32_BinaryDecode(puChannelId, pTransportStream);
    if (OpcUa_IsGood(status)) {
        field = "security policy URI (at most 255 bytes)";
        status = OpcUa_String_BinaryDecode(pSecurityPolicyUri, OpcUa_SecureStream_MaxPolicyUriLength, pTransportStream);
    }
    if (OpcUa_IsGood(status)) {
        field = "sender certificate (at most 50000 bytes)";
        status = OpcUa_ByteString_BinaryDecode(pSenderCertificate, OpcUa_SecureStream_MaxCertificateLength,
                                               pTransportStream);
    }
    if (OpcUa_IsGood(status)) {
        field = "receiver certificate thumbprint (at most 20 bytes)";
        status = OpcUa_ByteString_BinaryDecode(pReceiverCertificateThumbprint, OpcUa_SecureStream_MaxThumbprintLength,
                                               pTransportStream);
    }
    if (OpcUa_IsBad(status)) {
        OpcUa_String_Clear(pSecurityPolicyUri);
        OpcUa_ByteString_Clear(pSenderCertificate);
        OpcUa_ByteString_Clear(pReceiverCertificateThumbprint);
        SECURESTREAM_REFUSE(
            status, "secure stream: asymmetric security header refused at its " << field << ": " << OpcUa_StatusCode_Text(status));
    }
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_SecureStream_AppendInput(OpcUa_InputStream* pTransportStream, OpcUa_InputStream* pSecureStream,
                                                OpcUa_Key* pVerifyKey, OpcUa_Key* pDecryptKey,
                                                OpcUa_Key* pInitializationVector, OpcUa_CryptoProvider* pCryptoProvider,
                                                OpcUa_SecureChannel* pChannel)
{
    OpcUa_SecureStream* s = anySecure(pSecureStream);
    if (s == OpcUa_Null || pSecureStream->Type != OpcUa_StreamType_Input || pTransportStream == OpcUa_Null ||
        pChannel == OpcUa_Null || pCryptoProvider == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    if (s->Closed) {
        return OpcUa_BadInvalidState;
    }
    const bool symmetric = s->Kind == OpcUa_SecureStream_Kind_Symmetric;
    if (!symmetric) {
        pVerifyKey = pVerifyKey != OpcUa_Null ? pVerifyKey : &s->SenderPublicKey;
        pDecryptKey = pDecryptKey != OpcUa_Null ? pDecryptKey : &s->PrivateKey;
    }
    OpcUa_Buffer chunk;
    OpcUa_StatusCode status = takeChunk(pTransportStream, &chunk);
    if (OpcUa_IsBad(status)) {
        return status;
    }
    s->TransportStream = pTransportStream;
    if (s->BuffersUsed >= s->BufferCapacity) {
        OpcUa_Buffer_Clear(&chunk);
        SECURESTREAM_REFUSE(OpcUa_BadEncodingLimitsExceeded,
                            "secure stream: message exceeds " << s->BufferCapacity << " chunks");
    }
    if (chunk.Position < 8 || chunk.EndOfData < 8) {
        OpcUa_Buffer_Clear(&chunk);
        SECURESTREAM_REFUSE(OpcUa_BadInvalidArgument, "secure stream: chunk without a message header");
    }
    if (!symmetric && chunk.Data[3] != 'F') {
        OpcUa_Buffer_Clear(&chunk);
        SECURESTREAM_REFUSE(OpcUa_BadNotSupported, "secure stream: OPN messages of more than one chunk are refused");
    }
    status = unprotect(s, &chunk, pVerifyKey, pDecryptKey, pInitializationVector, pCryptoProvider);
    if (OpcUa_IsGood(status) && chunk.EndOfData - chunk.Position < OpcUa_SecureStream_SequenceHeaderSize) {
        NALTO_LOG(Error, Stack, "secure stream: chunk ends inside its sequence header");
        status = OpcUa_BadInvalidArgument;
    }
    OpcUa_UInt32 sequenceNumber = 0;
    OpcUa_UInt32 requestId = 0;
    if (OpcUa_IsGood(status)) {
        sequenceNumber = getUInt32(chunk.Data + chunk.Position);
        requestId = getUInt32(chunk.Data + chunk.Position + 4);
        if (s->BuffersUsed > 0 && requestId != s->RequestId) {
            NALTO_LOG(
                Error, Stack,
                "secure stream: chunk of request " << requestId << " inside the message of request " << s->RequestId);
            status = OpcUa_BadRequestHeaderInvalid;
        }
    }
    if (OpcUa_IsGood(status)) {
        if (s->ChannelMutexHeld && pChannel->CheckSequenceNumber == OpcUa_TcpSecureChannel_CheckSequenceNumber) {
            status = OpcUa_TcpSecureChannel_CheckSequenceNumberHeld(pChannel, sequenceNumber);
            if (OpcUa_IsBad(status)) {
                NALTO_LOG(Error, Stack,
                          "secure channel " << pChannel->SecureChannelId << ": sequence number " << sequenceNumber
                                            << " does not follow " << pChannel->LastReceivedSequenceNumber);
            }
        } else {
            status = pChannel->CheckSequenceNumber(pChannel, sequenceNumber);
        }
    }
    if (OpcUa_IsGood(status) && s->BuffersUsed == s->BufferSlots) {
        /* Slots grow by doubling, never beyond the capacity. */
        OpcUa_UInt32 slots = s->BufferSlots * 2;
        if (slots > s->BufferCapacity || slots < s->BufferSlots) {
            slots = s->BufferCapacity;
        }
        const bool inlined = s->Buffers == s->InlineBuffers;
        auto* grown = static_cast<OpcUa_Buffer*>(
            inlined ? OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(sizeof(OpcUa_Buffer) * slots))
                    : OpcUa_Memory_ReAlloc(s->Buffers, static_cast<OpcUa_UInt32>(sizeof(OpcUa_Buffer) * slots)));
        if (grown == OpcUa_Null) {
            status = OpcUa_BadOutOfMemory;
        } else {
            if (inlined) {
                memcpy(grown, s->Buffers, sizeof(OpcUa_Buffer) * s->BufferSlots);
            }
            memset(grown + s->BufferSlots, 0, sizeof(OpcUa_Buffer) * (slots - s->BufferSlots));
            s->Buffers = grown;
            s->BufferSlots = slots;
        }
    }
    if (OpcUa_IsBad(status)) {
        OpcUa_Buffer_Clear(&chunk);
        return status;
    }
    chunk.Position += OpcUa_SecureStream_SequenceHeaderSize;
    if (s->BuffersUsed == 0) {
        s->RequestId = requestId;
        s->FirstBodyOffset = chunk.Position;
    }
    s->BodyBytesReceived += chunk.EndOfData - chunk.Position;
    s->Buffers[s->BuffersUsed++] = chunk;
    /* Reading starts at the body of the first chunk. */
    s->CurrentBuffer = 0;
    s->Buffers[0].Position = s->FirstBodyOffset;
    s->Position = 0;
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_SecureStream_DecodeSequenceHeader(OpcUa_InputStream* pStream, OpcUa_UInt32* puSequenceNumber,
                                                         OpcUa_UInt32* puRequestId)
{
    if (pStream == OpcUa_Null || puSequenceNumber == OpcUa_Null || puRequestId == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_StatusCode status = OpcUa_UInt32_BinaryDecode(puSequenceNumber, pStream);
    if (OpcUa_IsGood(status)) {
        status = OpcUa_UInt32_BinaryDecode(puRequestId, pStream);
    }
    return status;
}

OpcUa_StatusCode OpcUa_SecureStream_SignOutput(OpcUa_OutputStream* pStream, OpcUa_CryptoProvider* pCryptoProvider,
                                               OpcUa_Key* pSigningKey, OpcUa_Boolean bSymmetric)
{
    OpcUa_SecureStream* s = anySecure(pStream);
    if (s == OpcUa_Null || pStream->Type != OpcUa_StreamType_Output) {
        return OpcUa_BadInvalidArgument;
    }
    return signChunk(s, pCryptoProvider, pSigningKey, bSymmetric != OpcUa_False);
}

OpcUa_StatusCode OpcUa_SecureStream_EncryptOutput(OpcUa_OutputStream* pStream, OpcUa_CryptoProvider* pCryptoProvider,
                                                  OpcUa_Key* pEncryptionKey, OpcUa_Boolean bSymmetric,
                                                  OpcUa_Key* pInitializationVector)
{
    OpcUa_SecureStream* s = anySecure(pStream);
    if (s == OpcUa_Null || pStream->Type != OpcUa_StreamType_Output) {
        return OpcUa_BadInvalidArgument;
    }
    return encryptChunk(s, pCryptoProvider, pEncryptionKey, bSymmetric != OpcUa_False, pInitializationVector);
}

OpcUa_StatusCode OpcUa_SecureStream_CalculateEncryptionOutputLength(OpcUa_UInt32 uLength,
                                                                    OpcUa_CryptoProvider* pCryptoProvider,
                                                                    OpcUa_Key* pKey, OpcUa_Boolean bSymmetric,
                                                                    OpcUa_Key* pInitializationVector,
                                                                    OpcUa_UInt32* puOutputLength)
{
    if (puOutputLength == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    *puOutputLength = 0;
    if (bSymmetric) {
        if (pInitializationVector == OpcUa_Null) {
            return OpcUa_BadInvalidArgument;
        }
        OpcUa_Byte scratch[1] = {0};
        return OpcUa_Crypto_SymmetricEncrypt(pCryptoProvider, scratch, uLength, pKey, pInitializationVector->Key.Data,
                                             OpcUa_Null, puOutputLength);
    }
    OpcUa_Byte scratch[1] = {0};
    return OpcUa_Crypto_AsymmetricEncrypt(pCryptoProvider, scratch, uLength, pKey, OpcUa_Null, puOutputLength);
}

OpcUa_StatusCode OpcUa_SecureStream_CalculateSignatureOutputLength(OpcUa_UInt32 uLength,
                                                                   OpcUa_CryptoProvider* pCryptoProvider,
                                                                   OpcUa_Key* pKey, OpcUa_Boolean bSymmetric,
                                                                   OpcUa_UInt32* puOutputLength)
{
    if (puOutputLength == OpcUa_Null || pCryptoProvider == OpcUa_Null || pKey == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    *puOutputLength = 0;
    if (bSymmetric) {
        Sizes sizes;
        const OpcUa_StatusCode status = symmetricSizes(pCryptoProvider, OpcUa_SecureChannel_Mode_Sign, &sizes);
        if (OpcUa_IsBad(status)) {
            return status;
        }
        *puOutputLength = uLength + sizes.signature;
        return OpcUa_Good;
    }
    /* An RSA signature is as long as the key. */
    OpcUa_UInt32 bytes = 0;
    const OpcUa_StatusCode status = keyBytes(pCryptoProvider, pKey, &bytes);
    if (OpcUa_IsBad(status)) {
        return status;
    }
    *puOutputLength = uLength + bytes;
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_SecureStream_GetPosition(OpcUa_Stream* pStream, OpcUa_UInt32* puPosition)
{
    OpcUa_SecureStream* s = secureOf(pStream, &OpcUa_Stream::GetPosition, &OpcUa_SecureStream_GetPosition);
    if (s == OpcUa_Null || puPosition == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    *puPosition = pStream->Type == OpcUa_StreamType_Output ? s->Buffers[0].Position : s->Position;
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_SecureStream_SetPosition(OpcUa_Stream* pStream, OpcUa_UInt32 uPosition)
{
    OpcUa_SecureStream* s = secureOf(pStream, &OpcUa_Stream::SetPosition, &OpcUa_SecureStream_SetPosition);
    if (s == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    if (pStream->Type != OpcUa_StreamType_Input || s->Closed) {
        return OpcUa_BadInvalidState;
    }
    if (uPosition < s->Position) {
        if (s->CurrentBuffer != 0 || s->BuffersUsed == 0) {
            return OpcUa_BadInvalidArgument;
        }
        s->Buffers[0].Position = s->FirstBodyOffset + uPosition;
        s->Position = uPosition;
        return OpcUa_Good;
    }
    OpcUa_UInt32 skip = uPosition - s->Position;
    while (skip > 0) {
        if (s->CurrentBuffer >= s->BuffersUsed) {
            return OpcUa_BadEndOfStream;
        }
        OpcUa_Buffer* buffer = &s->Buffers[s->CurrentBuffer];
        const OpcUa_UInt32 available = buffer->EndOfData - buffer->Position;
        if (available == 0) {
            if (s->CurrentBuffer + 1 >= s->BuffersUsed) {
                return OpcUa_BadEndOfStream;
            }
            ++s->CurrentBuffer;
            continue;
        }
        const OpcUa_UInt32 step = available < skip ? available : skip;
        buffer->Position += step;
        s->Position += step;
        skip -= step;
    }
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_SecureStream_GetChunkLength(OpcUa_Stream*, OpcUa_UInt32*)
{
    return OpcUa_BadNotSupported;
}

OpcUa_StatusCode OpcUa_SecureStream_AttachBuffer(OpcUa_Stream*, OpcUa_Buffer*)
{
    return OpcUa_BadNotSupported;
}

OpcUa_StatusCode OpcUa_SecureStream_DetachBuffer(OpcUa_Stream* pStream, OpcUa_Buffer* pBuffer)
{
    OpcUa_SecureStream* s = anySecure(pStream);
    if (s == OpcUa_Null || pBuffer == OpcUa_Null || s->Buffers == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    if (pStream->Type == OpcUa_StreamType_Output) {
        const OpcUa_StatusCode owned = ownChunkMemory(&s->Buffers[0]);
        if (OpcUa_IsBad(owned)) {
            return owned;
        }
    }
    *pBuffer = s->Buffers[0];
    memset(&s->Buffers[0], 0, sizeof(OpcUa_Buffer));
    for (OpcUa_UInt32 i = 1; i < s->BuffersUsed; ++i) {
        OpcUa_Buffer_Clear(&s->Buffers[i]);
    }
    if (pStream->Type == OpcUa_StreamType_Output) {
        initEmptyBuffer(&s->Buffers[0], s->ChunkLength);
    } else {
        s->BuffersUsed = 0;
        s->CurrentBuffer = 0;
        s->Position = 0;
    }
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_SecureStream_Close(OpcUa_Stream* pStream)
{
    OpcUa_SecureStream* s = secureOf(pStream, &OpcUa_Stream::Close, &OpcUa_SecureStream_Close);
    if (s == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    if (s->Closed) {
        return OpcUa_BadInvalidState;
    }
    OpcUa_StatusCode status = OpcUa_Good;
    if (pStream->Type == OpcUa_StreamType_Output) {
        status = finishChunk(s, OpcUa_True);
        if (s->TooLarge) {
            /* refused before it took a sequence number: the owner may still
             * answer within the limits (a fault while nothing left, else an
             * abort chunk) */
            return status;
        }
    }
    s->Closed = OpcUa_True;
    return status;
}

OpcUa_StatusCode OpcUa_SecureStream_RestartOutput(OpcUa_OutputStream* pStream)
{
    OpcUa_SecureStream* s = anySecure(pStream);
    if (s == OpcUa_Null || pStream->Type != OpcUa_StreamType_Output || s->Buffers == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    if (s->Closed || s->ChunksSent != 0 || s->Kind != OpcUa_SecureStream_Kind_Symmetric) {
        return OpcUa_BadInvalidState;
    }
    OpcUa_Buffer* buffer = &s->Buffers[0];
    buffer->Data[3] = 'F';
    buffer->EndOfData = s->HeaderSize;
    buffer->Position = s->HeaderSize;
    s->TooLarge = OpcUa_False;
    s->FirstChunkFull = OpcUa_False;
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_SecureStream_WriteHeader(OpcUa_OutputStream* pStream)
{
    OpcUa_SecureStream* s = anySecure(pStream);
    if (s == OpcUa_Null || pStream->Type != OpcUa_StreamType_Output || s->Buffers == OpcUa_Null ||
        s->Kind != OpcUa_SecureStream_Kind_Symmetric) {
        return OpcUa_BadInvalidArgument;
    }
    const OpcUa_StatusCode status = writeSymmetricHeader(s);
    return OpcUa_IsGood(status) && s->Buffers[0].EndOfData != OpcUa_SecureStream_SymmetricHeaderSize
               ? OpcUa_BadOutOfMemory
               : status;
}

OpcUa_StatusCode OpcUa_SecureStream_HoldFirstChunk(OpcUa_OutputStream* pStream, OpcUa_Boolean bHold)
{
    OpcUa_SecureStream* s = anySecure(pStream);
    if (s == OpcUa_Null || pStream->Type != OpcUa_StreamType_Output) {
        return OpcUa_BadInvalidArgument;
    }
    s->HoldFirstChunk = bHold;
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_SecureStream_GetHeldBody(OpcUa_OutputStream* pStream, OpcUa_UInt32* puBodySize,
                                               OpcUa_Boolean* pbNeededMore)
{
    OpcUa_SecureStream* s = anySecure(pStream);
    if (s == OpcUa_Null || pStream->Type != OpcUa_StreamType_Output || s->Buffers == OpcUa_Null ||
        puBodySize == OpcUa_Null || pbNeededMore == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    if (s->ChunksSent != 0) {
        return OpcUa_BadInvalidState;
    }
    const OpcUa_Buffer* buffer = &s->Buffers[0];
    *puBodySize = buffer->EndOfData > s->HeaderSize ? buffer->EndOfData - s->HeaderSize : 0;
    *pbNeededMore = s->FirstChunkFull;
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_SecureStream_GetPeerMaxMessageSize(OpcUa_OutputStream* pStream,
                                                         OpcUa_UInt32* puMaxMessageSize)
{
    OpcUa_SecureStream* s = anySecure(pStream);
    if (s == OpcUa_Null || pStream->Type != OpcUa_StreamType_Output || puMaxMessageSize == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    *puMaxMessageSize = s->PeerMaxMessageSize;
    return OpcUa_Good;
}

OpcUa_Void OpcUa_SecureStream_Delete(OpcUa_Stream** ppStream)
{
    if (ppStream == OpcUa_Null || *ppStream == OpcUa_Null) {
        return;
    }
    OpcUa_Stream* stream = *ppStream;
    OpcUa_SecureStream* s = anySecure(stream);
    *ppStream = OpcUa_Null;
    if (s == OpcUa_Null) {
        return;
    }
    OpcUa_SecureChannel* channel = s->SecureChannel;
    if (channel != OpcUa_Null && s->HoldsWriteMutex) {
        dropWriteMutex(s, channel);
    }
    if (channel == OpcUa_Null || channel->Release == OpcUa_Null) {
        deleteRecords(stream, s);
        return;
    }
    /* The stream holds one of the channel's references: its block may be
     * kept by the channel, which the reference keeps until it is given back,
     * after the block was cleared and kept (the block is not read again). */
    s->SecureChannel = OpcUa_Null;
    releaseRecords(stream, s, channel);
    channel->Release(channel->ChannelManager, &channel);
}

OpcUa_StatusCode OpcUa_SecureStream_Read(OpcUa_InputStream* pStream, OpcUa_Byte* pDestination, OpcUa_UInt32* puCount)
{
    OpcUa_SecureStream* s = secureOf(pStream, &OpcUa_Stream::Read, &OpcUa_SecureStream_Read);
    if (s == OpcUa_Null || puCount == OpcUa_Null || (pDestination == OpcUa_Null && *puCount > 0)) {
        return OpcUa_BadInvalidArgument;
    }
    if (s->Closed) {
        return OpcUa_BadInvalidState;
    }
    const OpcUa_UInt32 wanted = *puCount;
    OpcUa_UInt32 copied = 0;
    while (copied < wanted && s->CurrentBuffer < s->BuffersUsed) {
        OpcUa_Buffer* buffer = &s->Buffers[s->CurrentBuffer];
        const OpcUa_UInt32 available = buffer->EndOfData - buffer->Position;
        if (available == 0) {
            if (s->CurrentBuffer + 1 >= s->BuffersUsed) {
                break;
            }
            ++s->CurrentBuffer;
            continue;
        }
        const OpcUa_UInt32 step = available < wanted - copied ? available : wanted - copied;
        memcpy(pDestination + copied, buffer->Data + buffer->Position, step);
        buffer->Position += step;
        copied += step;
    }
    *puCount = copied;
    s->Position += copied;
    return copied < wanted ? OpcUa_BadEndOfStream : OpcUa_Good;
}

OpcUa_Buffer* OpcUa_SecureStream_InputWindow(OpcUa_InputStream* pStream, OpcUa_UInt32** ppuPosition,
                                             OpcUa_UInt64* puBeyond)
{
    OpcUa_SecureStream* s = secureOf(pStream, &OpcUa_Stream::Read, &OpcUa_SecureStream_Read);
    if (s == OpcUa_Null || ppuPosition == OpcUa_Null || puBeyond == OpcUa_Null || s->Closed ||
        s->CurrentBuffer >= s->BuffersUsed) {
        return OpcUa_Null;
    }
    OpcUa_Buffer* buffer = &s->Buffers[s->CurrentBuffer];
    if (buffer->Data == OpcUa_Null || buffer->Position >= buffer->EndOfData) {
        return OpcUa_Null;
    }
    /* What the later chunks hold: the message's body less what was read and
     * what this chunk still holds (asked for at every step of a decoder, so
     * not summed over the chunks). */
    const OpcUa_UInt64 left = s->BodyBytesReceived > s->Position ? s->BodyBytesReceived - s->Position : 0;
    const OpcUa_UInt64 here = buffer->EndOfData - buffer->Position;
    *ppuPosition = &s->Position;
    *puBeyond = left > here ? left - here : 0;
    return buffer;
}

OpcUa_Buffer* OpcUa_SecureStream_OutputWindow(OpcUa_OutputStream* pStream, OpcUa_UInt32* puRoom)
{
    OpcUa_SecureStream* s = secureOf(pStream, &OpcUa_Stream::Write, &OpcUa_SecureStream_Write);
    if (s == OpcUa_Null || puRoom == OpcUa_Null || s->Closed || s->Buffers == OpcUa_Null) {
        return OpcUa_Null;
    }
    OpcUa_Buffer* buffer = &s->Buffers[0];
    if (buffer->Data == OpcUa_Null || buffer->Position > buffer->Size) {
        return OpcUa_Null;
    }
    *puRoom = s->ChunkLimit < buffer->Size ? s->ChunkLimit : buffer->Size;
    return *puRoom >= buffer->Position ? buffer : OpcUa_Null;
}

OpcUa_StatusCode OpcUa_SecureStream_Write(OpcUa_OutputStream* pStream, OpcUa_Byte* pSource, OpcUa_UInt32 uCount)
{
    OpcUa_SecureStream* s = secureOf(pStream, &OpcUa_Stream::Write, &OpcUa_SecureStream_Write);
    if (s == OpcUa_Null || (pSource == OpcUa_Null && uCount > 0)) {
        return OpcUa_BadInvalidArgument;
    }
    if (s->Closed) {
        return OpcUa_BadInvalidState;
    }
    for (;;) {
        OpcUa_Buffer* buffer = &s->Buffers[0];
        const OpcUa_UInt32 position = buffer->Position;
        const OpcUa_UInt32 room = s->ChunkLimit > position ? s->ChunkLimit - position : 0;
        if (uCount <= room) {
            return uCount == 0 ? OpcUa_Good : bufferWrite(buffer, pSource, uCount);
        }
        if (s->Kind == OpcUa_SecureStream_Kind_Asymmetric) {
            /* Nothing of a message that cannot be sent whole goes out. */
            s->Closed = OpcUa_True;
            SECURESTREAM_REFUSE(OpcUa_BadNotSupported, "secure stream: the OPN message does not fit one chunk of "
                                                           << s->ChunkLength << " bytes");
        }
        OpcUa_StatusCode status = room == 0 ? OpcUa_Good : bufferWrite(buffer, pSource, room);
        if (OpcUa_IsBad(status)) {
            return status;
        }
        pSource += room;
        uCount -= room;
        status = finishChunk(s, OpcUa_False);
        if (OpcUa_IsBad(status)) {
            return status;
        }
    }
}

OpcUa_StatusCode OpcUa_SecureStream_FinishChunk(OpcUa_OutputStream* pStream, OpcUa_Boolean bIsLast)
{
    OpcUa_SecureStream* s = secureOf(pStream, &OpcUa_Stream::Flush, &OpcUa_SecureStream_FinishChunk);
    if (s == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    return finishChunk(s, bIsLast);
}

OPCUA_END_EXTERN_C
