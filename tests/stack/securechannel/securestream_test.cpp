/* The secure conversation chunk stream over an in-memory transport: round
 * trips under every policy and mode around the chunk limit, the layout
 * against an independent computation, hostile chunks, OPN messages and the
 * locking rules. */
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "opcua_binarydecoder.h"
#include "opcua_binaryencoder.h"
#include "opcua_p_openssl_x509.h"
#include "opcua_memorystream.h"
#include "opcua_types.h"
#include "stack/securechannel/secure_pair.h"
#include "stack/securechannel/secure_server.h"
#include "stack/transport/fake_socket.h"
#include "utils/log_capture.h"

namespace securestream_test {

namespace {

using namespace SecureTest;

constexpr OpcUa_UInt32 kNone = OpcUa_SecureChannel_Mode_None;
constexpr OpcUa_UInt32 kSign = OpcUa_SecureChannel_Mode_Sign;
constexpr OpcUa_UInt32 kEncrypt = OpcUa_SecureChannel_Mode_SignAndEncrypt;

class SecureStreamTest : public ::testing::Test {
protected:
    // A fixture member is built before a test body starts and destroyed after the body's locals
    // are gone, so channels, streams and providers made inside a test live entirely within the
    // stack's lifetime.
    StackScope stack;
};

// Deterministic body bytes. The multiplier 131 is odd, so within 256 bytes no value repeats, and
// the term i >> 8 shifts each further 256 bytes by one, so data moved by a multiple of 256 does
// not compare equal. With seed 1, byte 0 is 17, byte 1 is 148 and byte 256 is 18, not 17 again.
// Different seeds below 256 give different bodies at every index, which shows one message
// delivered in place of another.
Bytes pattern(size_t length, unsigned seed = 1)
{
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<OpcUa_Byte>((i * 131 + seed * 17 + (i >> 8)) & 0xFF);
    }
    return bytes;
}

/* The chunk limit worked out here from the standard's rules: the largest
 * body end of a 24-byte-header chunk of length L. */
size_t expectedLimit(OpcUa_UInt32 mode, size_t L, size_t S)
{
    if (mode == kNone) {
        return L;
    }
    // A signed chunk carries its signature behind the body and no padding, so the body may run up
    // to S bytes before the chunk's end.
    if (mode == kSign) {
        return L - S;
    }
    // U is the number of bytes in front of the encrypted part: message type, size, channel id and
    // token id of four bytes each. The sequence header that follows is already encrypted.
    const size_t U = 16;
    // The encrypted part can fill whole blocks only, so L is first rounded down to U plus a
    // multiple of 16, then the signature and the one padding size byte are taken off. L = 8192
    // with S = 20 gives 16 + 8176 - 21 = 8171. L = 12345 with S = 32 gives 16 + 770 * 16 - 33 =
    // 12303, and the last 9 bytes of such a chunk length cannot be used.
    return U + ((L - U) / 16) * 16 - S - 1;
}

/* MessageSize of a symmetric chunk whose body ends at E. */
size_t expectedMessageSize(OpcUa_UInt32 mode, size_t E, size_t S)
{
    if (mode == kNone) {
        return E;
    }
    if (mode == kSign) {
        return E + S;
    }
    // For E = 100 and S = 20 this is 84 + 1 + 20 = 105, which rounds up to seven blocks of 16, so
    // the chunk is 16 + 112 = 128 bytes long.
    const size_t encrypted = (E - 16) + 1 + S; /* at least one padding byte */
    return 16 + (encrypted + 15) / 16 * 16;
}

// One row of the round trip table. The signature member is the S that expectedLimit and
// expectedMessageSize take, in bytes, and must match the policy's HMAC: 20 for SHA-1, 32 for
// SHA-256, 0 where nothing is signed.
struct PolicyMode {
    const char* policy;
    OpcUa_UInt32 mode;
    size_t signature;
};

// None goes with mode None alone; each of the other policies appears once signed and once signed
// and encrypted, because the two modes have different chunk limits. A new policy needs both rows.
const PolicyMode kPolicyModes[] = {
    {OpcUa_SecurityPolicy_None, kNone, 0},
    {OpcUa_SecurityPolicy_Basic128Rsa15, kSign, 20},
    {OpcUa_SecurityPolicy_Basic128Rsa15, kEncrypt, 20},
    {OpcUa_SecurityPolicy_Basic256, kSign, 20},
    {OpcUa_SecurityPolicy_Basic256, kEncrypt, 20},
    {OpcUa_SecurityPolicy_Basic256Sha256, kSign, 32},
    {OpcUa_SecurityPolicy_Basic256Sha256, kEncrypt, 32},
};

/* An output that holds its first chunk: a message within it is written and
 * sent as ever (its body size readable before the close); one that needs a
 * second chunk is refused before anything leaves, and the stream starts the
 * message again and sends it whole once the hold is let go. Only a secure
 * output stream can hold. */
TEST_F(SecureStreamTest, AHeldFirstChunkKeepsALargerMessageBackUntilItStartsAgain)
{
    ChannelPair pair(OpcUa_SecurityPolicy_None, kNone);
    ASSERT_EQ(pair.status(), OpcUa_Good);
    // With mode None a chunk is the 24-byte header and the body, so 8192 leaves 8168 body bytes.
    // The cases below stand on either side of that number.
    CaptureTransport transport(8192);
    const struct {
        size_t body;
        bool fits;
    } cases[] = {{0, true}, {100, true}, {8192 - 24, true}, {8192 - 24 + 1, false}, {20000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        transport.chunks.clear();
        OpcUa_OutputStream* out = nullptr;
        ASSERT_EQ(OpcUa_SecureStream_CreateOutput(transport.stream(), OpcUa_SecureStream_MessageType_Msg, 5,
                                                  pair.client, &out),
                  OpcUa_Good);
        ASSERT_EQ(OpcUa_SecureStream_HoldFirstChunk(out, OpcUa_True), OpcUa_Good);
        Bytes body = pattern(c.body);
        // An empty vector may hand out a null data pointer, so the empty message makes no write
        // call at all and goes out through the close alone.
        const OpcUa_StatusCode written =
            body.empty() ? OpcUa_Good : OpcUa_Stream_Write(out, body.data(), static_cast<OpcUa_UInt32>(body.size()));
        OpcUa_UInt32 held = 0;
        // Set to the opposite of what the fitting cases expect, so an answer that was not written
        // would fail there.
        OpcUa_Boolean neededMore = OpcUa_True;
        ASSERT_EQ(OpcUa_SecureStream_GetHeldBody(out, &held, &neededMore), OpcUa_Good);
        // Holds for both kinds of case: a message that fits waits for the close, and one that does
        // not must be refused before its first chunk is sent, or starting again would send that
        // part twice.
        EXPECT_TRUE(transport.chunks.empty());
        if (c.fits) {
            EXPECT_EQ(written, OpcUa_Good);
            EXPECT_EQ(held, c.body);
            EXPECT_FALSE(neededMore);
        } else {
            EXPECT_EQ(written, OpcUa_BadEncodingLimitsExceeded);
            EXPECT_TRUE(neededMore);
            // The refused message is dropped first and then the hold let go. With the hold still
            // on, the same write would come to the same refusal, since the body has not become any
            // shorter.
            ASSERT_EQ(OpcUa_SecureStream_RestartOutput(out), OpcUa_Good);
            ASSERT_EQ(OpcUa_SecureStream_HoldFirstChunk(out, OpcUa_False), OpcUa_Good);
            ASSERT_EQ(OpcUa_Stream_Write(out, body.data(), static_cast<OpcUa_UInt32>(body.size())), OpcUa_Good);
        }
        ASSERT_EQ(OpcUa_Stream_Close(out), OpcUa_Good);
        OpcUa_Stream_Delete(&out);
        // What went out is the message, once, in as many chunks as it takes.
        ASSERT_FALSE(transport.chunks.empty());
        size_t sent = 0;
        // Under None each chunk is 24 header bytes plus body, with neither padding nor signature,
        // so what remains after the header is exactly the body carried.
        for (const Bytes& chunk : transport.chunks) sent += chunk.size() - 24;
        EXPECT_EQ(sent, c.body);
        EXPECT_EQ(transport.chunks.back()[3], 'F');
        // The division rounds up: 8169 bytes make 2 chunks, and 20000 make 3, with bodies of 8168,
        // 8168 and 3664. An empty body would round to 0, yet it still needs its final chunk, hence
        // the separate 1 for the fitting cases.
        EXPECT_EQ(transport.chunks.size(), c.fits ? 1u : (c.body + 8192 - 24 - 1) / (8192 - 24));
    }
    // A stream of another kind cannot hold.
    OpcUa_OutputStream* memory = nullptr;
    ASSERT_EQ(OpcUa_MemoryStream_CreateWriteable(64, 0, &memory), OpcUa_Good);
    EXPECT_EQ(OpcUa_SecureStream_HoldFirstChunk(memory, OpcUa_True), OpcUa_BadInvalidArgument);
    OpcUa_Stream_Delete(&memory);
}

/* The bound the peer's HEL set on a message goes with the output stream (the
 * listener writes it when a response begins): read back as it was written, 0
 * when none was; a stream of another kind has none to tell. */
TEST_F(SecureStreamTest, AnOutputTellsThePeersBoundOnAMessage)
{
    ChannelPair pair(OpcUa_SecurityPolicy_None, kNone);
    ASSERT_EQ(pair.status(), OpcUa_Good);
    CaptureTransport transport(8192);
    OpcUa_OutputStream* out = nullptr;
    ASSERT_EQ(OpcUa_SecureStream_CreateOutput(transport.stream(), OpcUa_SecureStream_MessageType_Msg, 5, pair.client,
                                              &out),
              OpcUa_Good);
    // A value that is neither of the two expected ones, so the 0 read next must have been written
    // by the call.
    OpcUa_UInt32 bound = 7;
    ASSERT_EQ(OpcUa_SecureStream_GetPeerMaxMessageSize(out, &bound), OpcUa_Good);
    EXPECT_EQ(bound, 0u);
    // The bound is a plain field of the record behind the stream's handle and is set there
    // directly. The cast is valid for secure streams alone; the memory stream below has another
    // kind of record behind its handle and must be told apart by the function itself.
    static_cast<OpcUa_SecureStream*>(out->Handle)->PeerMaxMessageSize = 16777216;
    ASSERT_EQ(OpcUa_SecureStream_GetPeerMaxMessageSize(out, &bound), OpcUa_Good);
    EXPECT_EQ(bound, 16777216u);
    EXPECT_EQ(OpcUa_SecureStream_GetPeerMaxMessageSize(out, nullptr), OpcUa_BadInvalidArgument);
    OpcUa_Stream_Delete(&out);
    OpcUa_OutputStream* memory = nullptr;
    ASSERT_EQ(OpcUa_MemoryStream_CreateWriteable(64, 0, &memory), OpcUa_Good);
    EXPECT_EQ(OpcUa_SecureStream_GetPeerMaxMessageSize(memory, &bound), OpcUa_BadInvalidArgument);
    OpcUa_Stream_Delete(&memory);
}

/* Chunk lengths of a power of two and of an odd size: the memory of an
 * output chunk starts small and grows as it fills, and must still reach
 * exactly the chunk length when that is no multiple of its steps. */
TEST_F(SecureStreamTest, MessagesAroundTheChunkLimitRoundTripUnderEveryPolicyAndMode)
{
    for (const OpcUa_UInt32 L : {8192u, 12345u})
    for (const PolicyMode& pm : kPolicyModes) {
        ChannelPair pair(pm.policy, pm.mode);
        ASSERT_EQ(pair.status(), OpcUa_Good) << pm.policy;
        // Body bytes per full chunk: the limit counts from the chunk's start, so the 24 header
        // bytes come off. For Basic256Sha256 with encryption and L = 8192 that is 8159 - 24 =
        // 8135.
        const size_t capacity = expectedLimit(pm.mode, L, pm.signature) - 24;
        OpcUa_UInt32 requestId = 1;
        // Empty, one byte, one below, exactly at and one above a full chunk, and a message of five
        // full chunks and a rest of 7 bytes. The exact fit must not produce an empty chunk after
        // it.
        for (size_t size : {size_t(0), size_t(1), capacity - 1, capacity, capacity + 1, 5 * capacity + 7}) {
            SCOPED_TRACE(std::string(pm.policy) + " mode " + std::to_string(pm.mode) + " chunk " + std::to_string(L) +
                         " body " + std::to_string(size));
            // The transport is new for each size but the channel pair is not, so sequence numbers
            // run on from message to message and the receiver checks them across messages too.
            CaptureTransport transport(L);
            const Bytes body = pattern(size, requestId);
            ASSERT_EQ(sendMessage(pair.client, transport, body, requestId), OpcUa_Good);
            // Rounds up, with the empty message as an exception: it is still sent as one final
            // chunk, which tells the receiver that a message was there.
            const size_t chunks = size == 0 ? 1 : (size + capacity - 1) / capacity;
            ASSERT_EQ(transport.chunks.size(), chunks);
            // Counts the body down over the chunks. Each chunk but the last must be filled to
            // capacity, and the last takes whatever is left, which may be a full capacity as well.
            size_t left = size;
            for (size_t i = 0; i < chunks; ++i) {
                const Bytes& chunk = transport.chunks[i];
                const bool last = i + 1 == chunks;
                const size_t inChunk = last ? left : capacity;
                left -= inChunk;
                EXPECT_EQ(chunk[3], last ? 'F' : 'C');
                // The transport learns from the stream which chunk closes the message, and that
                // flag must agree with the F or C in the chunk's fourth byte.
                EXPECT_EQ(transport.lastFlags[i], last);
                EXPECT_EQ(getUInt32(chunk, 4), chunk.size());
                EXPECT_EQ(chunk.size(), expectedMessageSize(pm.mode, 24 + inChunk, pm.signature));
                EXPECT_LE(chunk.size(), L);
                // The channel id stands at offset 8 and the token id at 12, in the clear under
                // every mode, because the receiver needs the token to find the keys before it can
                // decrypt.
                EXPECT_EQ(getUInt32(chunk, 8), 7u);
                EXPECT_EQ(getUInt32(chunk, 12), 1u);
            }
            Bytes received;
            OpcUa_UInt32 receivedRequestId = 0;
            ASSERT_EQ(receiveMessage(pair.server, transport.chunks, &received, 64, &receivedRequestId), OpcUa_Good);
            EXPECT_EQ(received, body);
            EXPECT_EQ(receivedRequestId, requestId);
            ++requestId;
        }
        /* And the other way round, server to client. */
        CaptureTransport back(L);
        // Exactly three full chunks, so the final chunk is a full one. This direction uses the
        // server's sending keys and its own run of sequence numbers.
        const Bytes answer = pattern(3 * capacity, 9);
        ASSERT_EQ(sendMessage(pair.server, back, answer, 77), OpcUa_Good);
        Bytes received;
        ASSERT_EQ(receiveMessage(pair.client, back.chunks, &received), OpcUa_Good);
        EXPECT_EQ(received, answer);
    }
}

/* AES-CBC without padding and HMAC, done here with the crypto library. */
Bytes aesDecrypt(const Bytes& key, const Bytes& iv, const Bytes& cipher)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // The key length picks the cipher: 16 bytes for AES-128, otherwise AES-256, so the policy need
    // not be passed in.
    const EVP_CIPHER* type = key.size() == 16 ? EVP_aes_128_cbc() : EVP_aes_256_cbc();
    EVP_DecryptInit_ex(ctx, type, nullptr, key.data(), iv.data());
    // With padding on, OpenSSL would check and strip PKCS#7 bytes at the end. In a chunk the end
    // is the signature and the padding lies before it, so the plain text must come back whole for
    // the callers to measure.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    Bytes plain(cipher.size() + 32);
    int length = 0, tail = 0;
    EVP_DecryptUpdate(ctx, plain.data(), &length, cipher.data(), static_cast<int>(cipher.size()));
    EVP_DecryptFinal_ex(ctx, plain.data() + length, &tail);
    EVP_CIPHER_CTX_free(ctx);
    plain.resize(static_cast<size_t>(length + tail));
    return plain;
}

// Copies the key bytes out, so that the result is an independent value that can be passed to the
// crypto library without regard to the keyset.
Bytes keyOf(const OpcUa_Key& key)
{
    return Bytes(key.Key.Data, key.Key.Data + key.Key.Length);
}

TEST_F(SecureStreamTest, SignAndEncryptLayoutMatchesAnIndependentDecryption)
{
    /* B = 16, S = 20 (Basic256), body ending at 100: N = 7, eight padding
     * bytes of 7 and MessageSize 128. */
    ChannelPair pair(OpcUa_SecurityPolicy_Basic256, kEncrypt);
    ASSERT_EQ(pair.status(), OpcUa_Good);
    CaptureTransport transport(8192);
    // The 24 header bytes bring the body's end to 100. The encrypted part is then 84 + 1 + 20 =
    // 105 bytes, seven short of 112, which gives N = 7.
    const Bytes body = pattern(100 - 24);
    ASSERT_EQ(sendMessage(pair.client, transport, body, 5), OpcUa_Good);
    ASSERT_EQ(transport.chunks.size(), 1u);
    const Bytes& chunk = transport.chunks[0];
    EXPECT_EQ(getUInt32(chunk, 4), 128u);
    ASSERT_EQ(chunk.size(), 128u);

    OpcUa_SecurityKeyset* sending = pair.client->CurrentSendingKeyset;
    // The first 16 bytes travel unencrypted and are put in front of the decrypted part, so that
    // offsets in plain are the same as in the chunk.
    Bytes plain = Bytes(chunk.begin(), chunk.begin() + 16);
    const Bytes decrypted = aesDecrypt(keyOf(sending->EncryptionKey), keyOf(sending->InitializationVector),
                                       Bytes(chunk.begin() + 16, chunk.end()));
    plain.insert(plain.end(), decrypted.begin(), decrypted.end());
    ASSERT_EQ(plain.size(), 128u);
    EXPECT_EQ(getUInt32(plain, 16), 1u); /* first sequence number */
    EXPECT_EQ(getUInt32(plain, 20), 5u);
    EXPECT_EQ(Bytes(plain.begin() + 24, plain.begin() + 100), body);
    // One size byte and seven padding bytes, all of value 7. They follow the body directly at
    // offset 100.
    EXPECT_EQ(Bytes(plain.begin() + 100, plain.begin() + 108), Bytes(8, 7));
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLength = 0;
    const Bytes signingKey = keyOf(sending->SigningKey);
    // The signature covers everything before it, the clear headers and the padding included, in
    // plain text: 108 bytes. It is made first and then encrypted with the rest, so the comparison
    // needs the decrypted signature at 108 to 128.
    HMAC(EVP_sha1(), signingKey.data(), static_cast<int>(signingKey.size()), plain.data(), 108, mac, &macLength);
    EXPECT_EQ(Bytes(plain.begin() + 108, plain.end()), Bytes(mac, mac + macLength));
}

TEST_F(SecureStreamTest, PaddingAndMessageSizeMatchTheRuleForEveryBodyEnd)
{
    /* Every body end of one block cycle, decrypted and measured here. */
    ChannelPair pair(OpcUa_SecurityPolicy_Basic256Sha256, kEncrypt);
    ASSERT_EQ(pair.status(), OpcUa_Good);
    OpcUa_SecurityKeyset* sending = pair.client->CurrentSendingKeyset;
    // Body lengths 0 to 31 pass through each remainder of the block size twice. Length 7 needs no
    // padding, giving a chunk of 64 bytes, and length 8 needs 15, giving one of 80.
    for (size_t size = 0; size < 32; ++size) {
        CaptureTransport transport(8192);
        ASSERT_EQ(sendMessage(pair.client, transport, pattern(size), 1), OpcUa_Good);
        const Bytes& chunk = transport.chunks.at(0);
        const size_t E = 24 + size;
        // The outer remainder turns 16 into 0 when the part already ends on a block. For an empty
        // body, 8 + 1 + 32 = 41 leaves 9, so N = 7; for 7 bytes the sum is 48 and N = 0, with the
        // size byte alone present.
        const size_t N = (16 - ((E - 16) + 1 + 32) % 16) % 16;
        EXPECT_EQ(chunk.size(), E + N + 1 + 32) << size;
        EXPECT_EQ(getUInt32(chunk, 4), chunk.size());
        // Each chunk is decrypted from the keyset's own initialization vector, whatever was sent
        // before it. If the cipher chain ran on from chunk to chunk, the later lengths would not
        // decrypt here.
        const Bytes plain = aesDecrypt(keyOf(sending->EncryptionKey), keyOf(sending->InitializationVector),
                                       Bytes(chunk.begin() + 16, chunk.end()));
        // The decrypted part begins at chunk offset 16, so the body ends at E - 16 in it and the N
        // + 1 bytes behind must all hold N.
        EXPECT_EQ(Bytes(plain.begin() + (E - 16), plain.begin() + (E - 16) + N + 1),
                  Bytes(N + 1, static_cast<OpcUa_Byte>(N)))
            << size;
    }
}

TEST_F(SecureStreamTest, TenThousandBytesUnderNoneMakeAnIntermediateAndAFinalChunk)
{
    ChannelPair pair(OpcUa_SecurityPolicy_None, kNone);
    ASSERT_EQ(pair.status(), OpcUa_Good);
    CaptureTransport transport(8192);
    ASSERT_EQ(sendMessage(pair.client, transport, pattern(10000), 3), OpcUa_Good);
    ASSERT_EQ(transport.chunks.size(), 2u);
    EXPECT_EQ(transport.chunks[0][3], 'C');
    EXPECT_EQ(getUInt32(transport.chunks[0], 4), 8192u);
    EXPECT_EQ(transport.chunks[1][3], 'F');
    // The first chunk takes 8168 bytes, which leaves 1832 for the second, so its size is 1856.
    EXPECT_EQ(getUInt32(transport.chunks[1], 4), 24u + (10000 - (8192 - 24)));
    // The sequence number at offset 16 counts chunks, not messages, so the two chunks of one
    // message carry neighbouring numbers.
    EXPECT_EQ(getUInt32(transport.chunks[0], 16) + 1, getUInt32(transport.chunks[1], 16));
}

TEST_F(SecureStreamTest, LargeChunksUnderBasic256EndTheBodyTwentyOneBytesBeforeTheChunkEnd)
{
    ChannelPair pair(OpcUa_SecurityPolicy_Basic256, kEncrypt);
    ASSERT_EQ(pair.status(), OpcUa_Good);
    CaptureTransport probe(65536);
    OpcUa_OutputStream* out = nullptr;
    ASSERT_EQ(OpcUa_SecureStream_CreateOutput(probe.stream(), 1, 1, pair.client, &out), OpcUa_Good);
    // 65536 is a multiple of 16, so no bytes are lost to rounding and the limit is 65515: 20
    // signature bytes and the one padding size byte come off the end.
    EXPECT_EQ(static_cast<OpcUa_SecureStream*>(out->Handle)->ChunkLimit, 65536u - 21);
    OpcUa_Stream_Delete(&out);

    CaptureTransport full(65536);
    // A body of 65491 bytes ends exactly at the limit. It needs no padding beyond the size byte
    // and fills the chunk to its last byte, while one byte more has to open a second chunk.
    ASSERT_EQ(sendMessage(pair.client, full, pattern(65536 - 21 - 24), 1), OpcUa_Good);
    ASSERT_EQ(full.chunks.size(), 1u);
    EXPECT_EQ(full.chunks[0].size(), 65536u);
    CaptureTransport over(65536);
    ASSERT_EQ(sendMessage(pair.client, over, pattern(65536 - 21 - 24 + 1), 2), OpcUa_Good);
    EXPECT_EQ(over.chunks.size(), 2u);
}

TEST_F(SecureStreamTest, ChunkSizingRefusesWhatCannotWork)
{
    {
        ChannelPair pair(OpcUa_SecurityPolicy_Basic256, kEncrypt);
        CaptureTransport tiny(20); /* header 24 does not lie within 9 .. L - 1 */
        OpcUa_OutputStream* out = nullptr;
        EXPECT_EQ(OpcUa_SecureStream_CreateOutput(tiny.stream(), 1, 1, pair.client, &out), OpcUa_BadUnexpectedError);
        // The limit for 40 works out as 16 + 16 - 20 - 1 = 11, which lies before the end of the
        // 24-byte header.
        CaptureTransport noRoom(40); /* one block fits, but no body byte does */
        EXPECT_EQ(OpcUa_SecureStream_CreateOutput(noRoom.stream(), 1, 1, pair.client, &out), OpcUa_BadUnexpectedError);
        EXPECT_EQ(out, nullptr);
        // A mode value outside the three known ones. It is changed on the live channel and put
        // back before the next check, so that each refusal has one cause alone.
        pair.client->MessageSecurityMode = 4;
        CaptureTransport transport(8192);
        EXPECT_EQ(OpcUa_SecureStream_CreateOutput(transport.stream(), 1, 1, pair.client, &out),
                  OpcUa_BadSecurityModeRejected);
        pair.client->MessageSecurityMode = kEncrypt;
        // The third argument's message type accepts 1 in this test and refuses 2: a symmetric
        // chunk stream takes a limited set of types, and others fail before a stream is made.
        EXPECT_EQ(OpcUa_SecureStream_CreateOutput(transport.stream(), 2, 1, pair.client, &out),
                  OpcUa_BadInvalidArgument);
        // A provider that names no symmetric signature algorithm cannot give a signature length,
        // so the sizing is refused as not supported. The id is restored afterwards so the pair is
        // left as it was made.
        pair.client->CurrentCryptoProvider->SymmetricSignatureAlgorithmId = 0;
        EXPECT_EQ(OpcUa_SecureStream_CreateOutput(transport.stream(), 1, 1, pair.client, &out), OpcUa_BadNotSupported);
        pair.client->CurrentCryptoProvider->SymmetricSignatureAlgorithmId = OpcUa_Crypto_AlgId_HmacSha1;
    }
    OpcUa_InputStream* in = nullptr;
    OpcUa_CryptoProvider* provider = makeProvider(OpcUa_SecurityPolicy_Basic256);
    // The receiving side checks its own arguments in the same way: an unknown mode first, then a
    // maximum of 0 chunks, which could never take in a message.
    EXPECT_EQ(OpcUa_SecureStream_CreateInput(provider, 7, 4, &in), OpcUa_BadSecurityModeRejected);
    EXPECT_EQ(OpcUa_SecureStream_CreateInput(provider, kSign, 0, &in), OpcUa_BadInvalidArgument);
    OpcUa_SecureChannel_DeleteCryptoProvider(&provider);
}

/* A valid one-chunk message from the client, to be damaged. */
struct Damage {
    const char* name;
    OpcUa_UInt32 mode;
    // Edits a copy of the sent chunk in place and may shorten it. The checks run in a fixed order,
    // so the expected status tells how far the damaged chunk got.
    std::function<void(Bytes&)> change;
    OpcUa_StatusCode expected;
};

TEST_F(SecureStreamTest, DamagedChunksAreRefusedWithTheFailedCheck)
{
    // With a 200-byte body the signed chunk is 256 bytes long. The encrypted one is 272: body up
    // to 224, 16 padding bytes up to 240, then the signature, so size - 40 = 232 lies in the
    // padding and 60 in the body. Cutting 16 bytes keeps whole blocks and gets as far as the
    // signature check; cutting one does not and is refused before decryption.
    const Damage cases[] = {
        {"Sign: MessageSize byte", kSign, [](Bytes& c) { c[5] ^= 1; }, OpcUa_BadSignatureInvalid},
        {"Sign: chunk type", kSign, [](Bytes& c) { c[3] = 'C'; }, OpcUa_BadSignatureInvalid},
        {"Sign: sequence number", kSign, [](Bytes& c) { c[16] ^= 0x80; }, OpcUa_BadSignatureInvalid},
        {"Sign: body byte", kSign, [](Bytes& c) { c[60] ^= 0x01; }, OpcUa_BadSignatureInvalid},
        {"Sign: signature byte", kSign, [](Bytes& c) { c.back() ^= 0x40; }, OpcUa_BadSignatureInvalid},
        {"Sign: one byte short", kSign, [](Bytes& c) { c.pop_back(); }, OpcUa_BadSignatureInvalid},
        {"Sign: shorter than the signature", kSign, [](Bytes& c) { c.resize(16 + 31); }, OpcUa_BadInvalidArgument},
        {"Encrypt: MessageSize byte", kEncrypt, [](Bytes& c) { c[4] ^= 1; }, OpcUa_BadSignatureInvalid},
        {"Encrypt: cipher text of the body", kEncrypt, [](Bytes& c) { c[60] ^= 0x01; }, OpcUa_BadSignatureInvalid},
        {"Encrypt: cipher text of the padding", kEncrypt, [](Bytes& c) { c[c.size() - 40] ^= 0x08; },
         OpcUa_BadSignatureInvalid},
        {"Encrypt: cipher text of the signature", kEncrypt, [](Bytes& c) { c.back() ^= 0x01; },
         OpcUa_BadSignatureInvalid},
        {"Encrypt: one block short", kEncrypt, [](Bytes& c) { c.resize(c.size() - 16); }, OpcUa_BadSignatureInvalid},
        {"Encrypt: partial block", kEncrypt, [](Bytes& c) { c.pop_back(); }, OpcUa_BadInvalidArgument},
        {"Encrypt: only the header", kEncrypt, [](Bytes& c) { c.resize(16); }, OpcUa_BadInvalidArgument},
        {"None: ends inside the sequence header", kNone, [](Bytes& c) { c.resize(20); }, OpcUa_BadInvalidArgument},
        {"None: unknown token", kNone, [](Bytes& c) { c[12] = 9; }, OpcUa_BadSecureChannelTokenUnknown},
        {"Encrypt: unknown token", kEncrypt, [](Bytes& c) { c[12] = 2; }, OpcUa_BadSecureChannelTokenUnknown},
        {"None: unknown message type", kNone, [](Bytes& c) { c[0] = 'X'; }, OpcUa_Bad},
        {"None: unknown chunk type", kNone, [](Bytes& c) { c[3] = 'Z'; }, OpcUa_Bad},
    };
    for (const Damage& d : cases) {
        // A new pair for each case, since an accepted or refused chunk may touch sequence state.
        // The mode, not the policy, decides the protection: with mode None the chunks go unsigned
        // even under Basic256Sha256.
        ChannelPair pair(OpcUa_SecurityPolicy_Basic256Sha256, d.mode);
        ASSERT_EQ(pair.status(), OpcUa_Good);
        CaptureTransport transport(8192);
        ASSERT_EQ(sendMessage(pair.client, transport, pattern(200), 1), OpcUa_Good);
        Bytes chunk = transport.chunks.at(0);
        d.change(chunk);
        Bytes body;
        EXPECT_EQ(receiveMessage(pair.server, {chunk}, &body), d.expected) << d.name;
        /* A refused chunk leaves the sequence state as it was. */
        EXPECT_EQ(pair.server->LastReceivedSequenceNumber, 0xFFFFFFFFu) << d.name;
    }
}

/* Chunks built field by field and protected with the client's keys. */
struct Forged {
    const char* name;
    OpcUa_UInt32 mode;
    // Put into the server's channel before the first chunk, to place the check anywhere in the
    // number range. 0xFFFFFFFF is the state of a channel that has received nothing yet.
    OpcUa_UInt32 lastReceived;
    std::vector<ChunkSpec> chunks;
    // The most chunks the receiving message may hold, counted over the whole message.
    OpcUa_UInt32 capacity;
    OpcUa_StatusCode expected; /* of the last chunk; the ones before must pass */
};

// Fills in what the cases vary and leaves the other fields of the chunk at their defaults. The
// body is seeded with the sequence number, so two chunks of one case differ. A padding override of
// -1 keeps the size the rule gives; any other value is put in its place.
ChunkSpec spec(char chunkType, OpcUa_UInt32 sequence, OpcUa_UInt32 requestId, size_t bodySize = 40,
               int paddingOverride = -1)
{
    ChunkSpec s;
    s.type[3] = chunkType;
    s.sequenceNumber = sequence;
    s.requestId = requestId;
    s.body = pattern(bodySize, sequence);
    s.paddingSizeOverride = paddingOverride;
    return s;
}

TEST_F(SecureStreamTest, ForgedChunksFailOnSequenceRequestPaddingAndCapacity)
{
    // 0xFFFFFC00 is near enough to the top for a restart at 5 to count as wrapping, 0xFFFFFB00 is
    // not. By the size rule a 40-byte body makes a chunk of 112 bytes, so a padding size of 200
    // would put the body's end before the chunk's start. An empty body makes 64 bytes, and a size
    // of 10 gives 64 - 32 - 1 - 10 = 21, inside the sequence header that ends at 24.
    const Forged cases[] = {
        {"valid pair", kEncrypt, 0xFFFFFFFFu, {spec('C', 1, 1), spec('F', 2, 1)}, 8, OpcUa_Good},
        {"replayed sequence number",
         kEncrypt,
         0xFFFFFFFFu,
         {spec('C', 1, 1), spec('F', 1, 1)},
         8,
         OpcUa_BadSequenceNumberInvalid},
        {"skipped sequence number",
         kSign,
         0xFFFFFFFFu,
         {spec('C', 1, 1), spec('F', 3, 1)},
         8,
         OpcUa_BadSequenceNumberInvalid},
        {"wrapped sequence number", kEncrypt, 0xFFFFFC00u, {spec('F', 5, 1)}, 8, OpcUa_Good},
        {"not yet wrapping", kEncrypt, 0xFFFFFB00u, {spec('F', 5, 1)}, 8, OpcUa_BadSequenceNumberInvalid},
        {"another request id",
         kNone,
         0xFFFFFFFFu,
         {spec('C', 1, 1), spec('F', 2, 2)},
         8,
         OpcUa_BadRequestHeaderInvalid},
        {"third chunk with capacity 2",
         kSign,
         0xFFFFFFFFu,
         {spec('C', 1, 1), spec('C', 2, 1), spec('F', 3, 1)},
         2,
         OpcUa_BadEncodingLimitsExceeded},
        {"padding size reaching the header",
         kEncrypt,
         0xFFFFFFFFu,
         {spec('F', 1, 1, 40, 200)},
         8,
         OpcUa_BadInvalidArgument},
        {"padding size reaching the sequence header",
         kEncrypt,
         0xFFFFFFFFu,
         {spec('F', 1, 1, 0, 10)},
         8,
         OpcUa_BadInvalidArgument},
        {"padding bytes are not compared, only counted", kEncrypt, 0xFFFFFFFFu, {spec('F', 1, 1, 7, 1)}, 8, OpcUa_Good},
    };
    for (const Forged& f : cases) {
        ChannelPair pair(OpcUa_SecurityPolicy_Basic256Sha256, f.mode);
        ASSERT_EQ(pair.status(), OpcUa_Good);
        pair.server->LastReceivedSequenceNumber = f.lastReceived;
        OpcUa_Stream* message = nullptr;
        for (size_t i = 0; i < f.chunks.size(); ++i) {
            // Signed and encrypted with the client's real sending keys, so the signature check
            // passes and the refusal must come from the sequence, request id, padding or capacity
            // check behind it.
            const Bytes chunk = forgeSymmetricChunk(f.chunks[i], f.mode, pair.client->CurrentCryptoProvider,
                                                    pair.client->CurrentSendingKeyset);
            const OpcUa_StatusCode status = receiveChunk(pair.server, chunk, &message, f.capacity);
            // Chunks before the last must be taken in, otherwise a case could fail early with the
            // right status for the wrong reason.
            EXPECT_EQ(status, i + 1 == f.chunks.size() ? f.expected : OpcUa_Good) << f.name << " chunk " << i;
        }
        // The message stream persists over the chunks of a case and is deleted here also when the
        // last one was refused.
        OpcUa_Stream_Delete(&message);
    }
}

TEST_F(SecureStreamTest, RefusalsLogWhichCheckFailed)
{
    LogCapture capture;
    // All trace levels of the Stack group are switched on, so the refusal's record is not filtered
    // out before the capture sees it.
    NaltoUtil::Logger::instance()->enableTraceLevel(NaltoUtil::TraceGroup::Stack, NaltoUtil::TraceLevel::All);
    ChannelPair pair(OpcUa_SecurityPolicy_Basic256Sha256, kEncrypt);
    ASSERT_EQ(pair.status(), OpcUa_Good);
    const Bytes chunk = forgeSymmetricChunk(spec('F', 1, 1, 40, 200), kEncrypt, pair.client->CurrentCryptoProvider,
                                            pair.client->CurrentSendingKeyset);
    OpcUa_Stream* message = nullptr;
    EXPECT_EQ(receiveChunk(pair.server, chunk, &message), OpcUa_BadInvalidArgument);
    OpcUa_Stream_Delete(&message);
    // Looks for one error record that gives the offending value itself. The status
    // BadInvalidArgument is shared by several checks, so the log text is what tells them apart.
    bool named = false;
    for (const CapturedRecord& record : capture.records()) {
        named = named || (record.level == NaltoUtil::TraceLevel::Error &&
                          record.message.find("padding size 200") != std::string::npos);
    }
    EXPECT_TRUE(named);
}

TEST_F(SecureStreamTest, ChunksAreDecryptedInOwnMemoryWhetherTheTransportDetachesOrNot)
{
    ChannelPair pair(OpcUa_SecurityPolicy_Basic256Sha256, kEncrypt);
    ASSERT_EQ(pair.status(), OpcUa_Good);
    CaptureTransport transport(8192);
    const Bytes body = pattern(3000);
    ASSERT_EQ(sendMessage(pair.client, transport, body, 4), OpcUa_Good);
    for (bool detaches : {true, false}) {
        SCOPED_TRACE(detaches ? "detaching transport" : "copying transport");
        // A fresh copy for each pass: the memory stream reads from these very bytes, and comparing
        // them with the captured chunk afterwards shows whether anything wrote to them.
        Bytes bytes = transport.chunks.at(0);
        OpcUa_InputStream* in = nullptr;
        ASSERT_EQ(OpcUa_MemoryStream_CreateReadable(bytes.data(), static_cast<OpcUa_UInt32>(bytes.size()), &in),
                  OpcUa_Good);
        if (!detaches) {
            // Replaces the stream's detach slot by one that refuses, as a transport does that
            // cannot give its buffer away. The append then has to copy the chunk before it
            // decrypts it.
            in->DetachBuffer = [](OpcUa_Stream*, OpcUa_Buffer*) -> OpcUa_StatusCode { return OpcUa_BadNotSupported; };
        }
        OpcUa_UInt32 type = 0, channelId = 0, tokenId = 0;
        // These two calls must come in this order: the first reads type and size, the second
        // channel and token id, and together they leave the stream at offset 16, where the append
        // expects the protected part.
        ASSERT_EQ(OpcUa_SecureStream_CheckInputHeaderType(in, &type), OpcUa_Good);
        ASSERT_EQ(OpcUa_SecureStream_DecodeSymmetricSecurityHeader(in, &channelId, &tokenId), OpcUa_Good);
        OpcUa_SecurityKeyset* receiving = nullptr;
        OpcUa_CryptoProvider* provider = nullptr;
        // Gives the keys for the token and keeps them in use until ReleaseSecuritySet below. The
        // append works with pointers into this keyset, so the release has to come after it.
        ASSERT_EQ(pair.server->GetSecuritySet(pair.server, tokenId, &receiving, nullptr, &provider), OpcUa_Good);
        OpcUa_InputStream* message = nullptr;
        ASSERT_EQ(OpcUa_SecureStream_CreateInput(provider, kEncrypt, 2, &message), OpcUa_Good);
        // Both passes append the same chunk with the same sequence number. Without the reset the
        // second would be refused as a replay.
        pair.server->LastReceivedSequenceNumber = 0xFFFFFFFFu;
        EXPECT_EQ(OpcUa_SecureStream_AppendInput(in, message, &receiving->SigningKey, &receiving->EncryptionKey,
                                                 &receiving->InitializationVector, provider, pair.server),
                  OpcUa_Good);
        pair.server->ReleaseSecuritySet(pair.server, tokenId);
        EXPECT_EQ(readAll(message), body);
        // Decryption in place would turn the cipher text in this buffer into plain text, so
        // equality shows the work was done in other memory.
        EXPECT_EQ(bytes, transport.chunks.at(0)) << "the transport's bytes were changed";
        OpcUa_Stream_Delete(&message);
        OpcUa_Stream_Delete(&in);
    }
}

/* A memory stream read through a slot of another's: the chunk header
 * functions cannot take its bytes directly and read them with the general
 * decoder, as they did every chunk's. */
OpcUa_StatusCode readThroughForeignSlot(OpcUa_InputStream* stream, OpcUa_Byte* destination, OpcUa_UInt32* count)
{
    // The real function is put into the slot for the length of the call and this one put back
    // after it. OpcUa_Stream_Read goes through the slot, so leaving this function there would make
    // it call itself without end. The lasting difference in the slot is what keeps the header
    // functions off their direct path.
    stream->Read = OpcUa_MemoryStream_Read;
    const OpcUa_StatusCode status = OpcUa_Stream_Read(stream, destination, count);
    stream->Read = readThroughForeignSlot;
    return status;
}

// The start values are ones no reading in these tests gives, so an output that a failed call left
// untouched stays recognisable: type 99 means the type was not written. Two readings agree when
// they also leave the same outputs alone.
struct HeaderReading {
    OpcUa_StatusCode typeStatus = 0xDEADBEEFu;
    OpcUa_UInt32 type = 99;
    OpcUa_StatusCode idsStatus = 0xDEADBEEFu;
    OpcUa_UInt32 channelId = 0xAAAAAAAAu;
    OpcUa_UInt32 tokenId = 0xBBBBBBBBu;
    OpcUa_UInt32 position = 0xCCCCCCCCu;
};

/* Both header steps, the second whatever the first answered, as a hostile
 * chunk drives them. */
HeaderReading readHeader(OpcUa_InputStream* stream)
{
    // The position is taken last, after both steps, so it shows how many bytes each path consumed,
    // including on a failure partway through a field.
    HeaderReading r;
    r.typeStatus = OpcUa_SecureStream_CheckInputHeaderType(stream, &r.type);
    r.idsStatus = OpcUa_SecureStream_DecodeSymmetricSecurityHeader(stream, &r.channelId, &r.tokenId);
    OpcUa_Stream_GetPosition(stream, &r.position);
    return r;
}

// Compares all six results and not just the statuses: a direct path that returned the right error
// but moved the stream differently, or wrote a half-read id, would still be a change in behaviour.
void expectSameReading(const HeaderReading& got, const HeaderReading& general)
{
    EXPECT_EQ(got.typeStatus, general.typeStatus);
    EXPECT_EQ(got.type, general.type);
    EXPECT_EQ(got.idsStatus, general.idsStatus);
    EXPECT_EQ(got.channelId, general.channelId);
    EXPECT_EQ(got.tokenId, general.tokenId);
    EXPECT_EQ(got.position, general.position);
}

TEST_F(SecureStreamTest, ChunkHeadersCutShortReadAsTheGeneralDecoderReadsThem)
{
    struct Case {
        const char* letters;
        OpcUa_StatusCode typeStatus; // of the whole header
        OpcUa_UInt32 type;
        bool transportTakesIt; // a TCP stream accepts the chunk
    };
    // Three types the secure layer accepts with different chunk letters, one bad chunk letter, and
    // a type that belongs to the transport layer. HELF passes the TCP stream but not the secure
    // header check, which leaves the type at 99.
    const Case cases[] = {
        {"MSGF", OpcUa_Good, OpcUa_SecureStream_HeaderType_Msg, true},
        {"CLOC", OpcUa_Good, OpcUa_SecureStream_HeaderType_Clo, true},
        {"OPNA", OpcUa_Good, OpcUa_SecureStream_HeaderType_Opn, true},
        {"MSGX", OpcUa_Bad, 99, false},
        {"HELF", OpcUa_Bad, 99, true},
    };
    // Four letters, then message size, channel id and token id of four bytes each.
    const size_t kWhole = 16;
    for (const Case& c : cases) {
        for (size_t length = 0; length <= kWhole; ++length) {
            SCOPED_TRACE(std::string(c.letters) + " cut to " + std::to_string(length) + " bytes");
            Bytes header = {OpcUa_Byte(c.letters[0]), OpcUa_Byte(c.letters[1]), OpcUa_Byte(c.letters[2]),
                            OpcUa_Byte(c.letters[3])};
            // The size field holds the cut length itself, so that the TCP stream finds a chunk
            // that is complete at that length and does not wait for more bytes.
            for (OpcUa_UInt32 field : {static_cast<OpcUa_UInt32>(length), 0x44332211u, 0x88776655u}) {
                for (int shift = 0; shift < 32; shift += 8) {
                    // Little-endian, lowest byte first: 0x44332211 goes in as 11 22 33 44, so a
                    // byte taken from the wrong place shows in the id.
                    header.push_back(static_cast<OpcUa_Byte>(field >> shift));
                }
            }
            // The header is built whole and then cut, which covers every length from nothing up to
            // 16 bytes, also in the middle of a field.
            header.resize(length);

            Bytes generalCopy = header;
            OpcUa_InputStream* general = nullptr;
            ASSERT_EQ(OpcUa_MemoryStream_CreateReadable(generalCopy.data(), static_cast<OpcUa_UInt32>(length),
                                                        &general),
                      OpcUa_Good);
            general->Read = readThroughForeignSlot;
            const HeaderReading expected = readHeader(general);
            // The stream's own read function goes back before the deletion, so the stream is
            // deleted in the state in which it was made.
            general->Read = OpcUa_MemoryStream_Read;
            OpcUa_Stream_Delete(&general);

            // The other comparisons are between two paths and would pass if both were wrong in the
            // same way, so the complete header is also held against fixed values. The ids decode
            // even for the two refused types, as the second step reads on regardless.
            if (length == kWhole) {
                EXPECT_EQ(expected.typeStatus, c.typeStatus);
                EXPECT_EQ(expected.type, c.type);
                EXPECT_EQ(expected.idsStatus, OpcUa_Good);
                EXPECT_EQ(expected.channelId, 0x44332211u);
                EXPECT_EQ(expected.tokenId, 0x88776655u);
            }

            Bytes memoryCopy = header;
            OpcUa_InputStream* memory = nullptr;
            ASSERT_EQ(
                OpcUa_MemoryStream_CreateReadable(memoryCopy.data(), static_cast<OpcUa_UInt32>(length), &memory),
                OpcUa_Good);
            {
                SCOPED_TRACE("memory stream");
                expectSameReading(readHeader(memory), expected);
            }
            OpcUa_Stream_Delete(&memory);

            // A TCP chunk is at least its 8-byte transport header long.
            if (!c.transportTakesIt || length < 8) {
                continue;
            }
            transporttest::FakeSocket socket;
            socket.feed(header);
            OpcUa_InputStream* tcp = nullptr;
            ASSERT_EQ(OpcUa_TcpStream_CreateInput(socket.handle(), 65536, &tcp), OpcUa_Good);
            ASSERT_EQ(OpcUa_TcpStream_DataReady(tcp), OpcUa_Good);
            // Back to the first byte, since the header functions read the chunk from its type
            // letters on and the stream has already looked at the transport header.
            ASSERT_EQ(OpcUa_Stream_SetPosition(tcp, 0), OpcUa_Good);
            {
                SCOPED_TRACE("TCP stream");
                expectSameReading(readHeader(tcp), expected);
            }
            OpcUa_Stream_Close(tcp);
            OpcUa_Stream_Delete(&tcp);
        }
    }
}

TEST_F(SecureStreamTest, ReadingRunsAcrossChunksAndPositionsWithinThem)
{
    ChannelPair pair(OpcUa_SecurityPolicy_Basic256, kSign);
    ASSERT_EQ(pair.status(), OpcUa_Good);
    // Under Basic256 with signing a chunk of 1024 holds 1024 - 20 - 24 = 980 body bytes, so 3000
    // bytes make four chunks, with ends at 980, 1960, 2940 and 3000.
    CaptureTransport transport(1024);
    const Bytes body = pattern(3000);
    ASSERT_EQ(sendMessage(pair.client, transport, body, 1), OpcUa_Good);
    ASSERT_GT(transport.chunks.size(), 2u);
    OpcUa_Stream* message = nullptr;
    for (const Bytes& chunk : transport.chunks) {
        ASSERT_EQ(receiveChunk(pair.server, chunk, &message), OpcUa_Good);
    }
    OpcUa_Byte byte = 0;
    OpcUa_UInt32 count = 1;
    ASSERT_EQ(OpcUa_Stream_Read(message, &byte, &count), OpcUa_Good);
    EXPECT_EQ(byte, body[0]);
    ASSERT_EQ(OpcUa_Stream_SetPosition(message, 0), OpcUa_Good); /* back, within the first chunk */
    ASSERT_EQ(OpcUa_Stream_SetPosition(message, 2500), OpcUa_Good); /* forward, across chunks */
    ASSERT_EQ(OpcUa_Stream_Read(message, &byte, &count), OpcUa_Good);
    EXPECT_EQ(byte, body[2500]);
    OpcUa_UInt32 position = 0;
    ASSERT_EQ(OpcUa_Stream_GetPosition(message, &position), OpcUa_Good);
    EXPECT_EQ(position, 2501u);
    // Position 2501 lies in the third chunk, which starts at 1960. Going back is possible within
    // the current chunk, but 10 belongs to the first one, which the forward move has left behind.
    EXPECT_EQ(OpcUa_Stream_SetPosition(message, 10), OpcUa_BadInvalidArgument);
    Bytes rest(1000);
    // More is asked for than is left. The read hands over the 499 remaining bytes, writes that
    // number to count and reports the end of the stream in the same call, so a caller must look at
    // count even when the status is bad.
    count = static_cast<OpcUa_UInt32>(rest.size());
    EXPECT_EQ(OpcUa_Stream_Read(message, rest.data(), &count), OpcUa_BadEndOfStream);
    EXPECT_EQ(count, 3000u - 2501u);
    EXPECT_EQ(OpcUa_Stream_SetPosition(message, 5000), OpcUa_BadEndOfStream);
    EXPECT_EQ(OpcUa_Stream_Close(message), OpcUa_Good);
    EXPECT_EQ(OpcUa_Stream_Read(message, &byte, &count), OpcUa_BadInvalidState);
    // A second close is an error and not a repeat without effect; the deletion afterwards still
    // works and clears the pointer.
    EXPECT_EQ(OpcUa_Stream_Close(message), OpcUa_BadInvalidState);
    OpcUa_Stream_Delete(&message);
    EXPECT_EQ(message, nullptr);
}

/* Counts the security set and write mutex calls of a channel. */
struct CallCounts {
    static std::atomic<int> gets, releases, locks, unlocks;
    static OpcUa_SecureChannel_PfnGetSecuritySet* realGet;
    static OpcUa_SecureChannel_PfnGetCurrentSecuritySet* realGetCurrent;
    static void install(OpcUa_SecureChannel* c)
    {
        // Sets the counters back to zero, so every channel of a test has to be installed before
        // the first message. The real functions are read from the slots, so installing twice on
        // one channel would store the counting function as the real one and make it call itself.
        gets = releases = locks = unlocks = 0;
        realGet = c->GetSecuritySet;
        realGetCurrent = c->GetCurrentSecuritySet;
        c->GetSecuritySet = [](OpcUa_SecureChannel* ch, OpcUa_UInt32 id, OpcUa_SecurityKeyset** r,
                               OpcUa_SecurityKeyset** s, OpcUa_CryptoProvider** p) {
            const OpcUa_StatusCode status = realGet(ch, id, r, s, p);
            // Counts successful gets alone: a get that fails hands out nothing, so no release may
            // follow it.
            gets += status == OpcUa_Good ? 1 : 0;
            return status;
        };
        c->GetCurrentSecuritySet = [](OpcUa_SecureChannel* ch, OpcUa_UInt32* id, OpcUa_SecurityKeyset** r,
                                      OpcUa_SecurityKeyset** s, OpcUa_CryptoProvider** p) {
            const OpcUa_StatusCode status = realGetCurrent(ch, id, r, s, p);
            gets += status == OpcUa_Good ? 1 : 0;
            return status;
        };
        // Release, lock and unlock are forwarded to the TCP channel's functions by name, while the
        // two gets go through the saved pointers.
        c->ReleaseSecuritySet = [](OpcUa_SecureChannel* ch, OpcUa_UInt32 id) {
            ++releases;
            return OpcUa_TcpSecureChannel_ReleaseSecuritySet(ch, id);
        };
        c->LockWriteMutex = [](OpcUa_SecureChannel* ch) {
            ++locks;
            return OpcUa_TcpSecureChannel_LockWriteMutex(ch);
        };
        c->UnlockWriteMutex = [](OpcUa_SecureChannel* ch) {
            ++unlocks;
            return OpcUa_TcpSecureChannel_UnlockWriteMutex(ch);
        };
    }
};
std::atomic<int> CallCounts::gets, CallCounts::releases, CallCounts::locks, CallCounts::unlocks;
OpcUa_SecureChannel_PfnGetSecuritySet* CallCounts::realGet;
OpcUa_SecureChannel_PfnGetCurrentSecuritySet* CallCounts::realGetCurrent;

TEST_F(SecureStreamTest, EverySecuritySetGetHasOneReleaseAndEveryLockOneUnlock)
{
    ChannelPair pair(OpcUa_SecurityPolicy_Basic256Sha256, kEncrypt);
    ASSERT_EQ(pair.status(), OpcUa_Good);
    CallCounts::install(pair.client);
    CallCounts::install(pair.server);
    CaptureTransport transport(2048);
    ASSERT_EQ(sendMessage(pair.client, transport, pattern(5000), 1), OpcUa_Good);
    Bytes body;
    Bytes damaged = transport.chunks.back();
    // Offset 40 is in the encrypted part of the last chunk, so the keys have been fetched and used
    // by the time the signature fails. That is the path on which a release is easily missed.
    damaged[40] ^= 1;
    std::vector<Bytes> chunks = transport.chunks;
    chunks.back() = damaged;
    EXPECT_EQ(receiveMessage(pair.server, chunks, &body), OpcUa_BadSignatureInvalid);
    // Token 5 is unknown, so here the get itself fails and must not be followed by a release. The
    // chunk goes in alone because the token is checked before anything else could refuse it.
    chunks.back()[12] = 5;
    EXPECT_EQ(receiveMessage(pair.server, {chunks.back()}, &body), OpcUa_BadSecureChannelTokenUnknown);

    const OpcUa_Handle connection = pair.client->TransportConnection;
    // Without a connection both sizes must fail: the short message reaches the check when it is
    // closed, the long one already while it is written. The handle is saved first and put back for
    // the closed-channel checks.
    pair.client->TransportConnection = nullptr;
    EXPECT_EQ(sendMessage(pair.client, transport, pattern(10), 2), OpcUa_BadNotConnected);
    EXPECT_EQ(sendMessage(pair.client, transport, pattern(5000), 3), OpcUa_BadNotConnected);
    pair.client->TransportConnection = connection;
    OpcUa_SecureChannel_Close(pair.client);
    EXPECT_EQ(sendMessage(pair.client, transport, pattern(10), 4), OpcUa_BadSecureChannelClosed);
    EXPECT_EQ(sendMessage(pair.client, transport, pattern(5000), 5), OpcUa_BadSecureChannelClosed);
    EXPECT_EQ(CallCounts::gets.load(), CallCounts::releases.load());
    // The lower bounds show that the counters really were in the path; equality alone would hold
    // with zero on both sides.
    EXPECT_GT(CallCounts::gets.load(), 6);
    EXPECT_EQ(CallCounts::locks.load(), CallCounts::unlocks.load());
    EXPECT_GE(CallCounts::locks.load(), 5);
}

TEST_F(SecureStreamTest, MessagesOfTwoThreadsNeverInterleaveTheirChunks)
{
    ChannelPair pair(OpcUa_SecurityPolicy_None, kNone);
    ASSERT_EQ(pair.status(), OpcUa_Good);
    // Chunks of 256 hold 232 body bytes, so each message of 600 makes three, with 232, 232 and
    // 136. The 40 messages give the 120 chunks expected below.
    CaptureTransport transport(256);
    const int kMessages = 20;
    auto writer = [&](OpcUa_UInt32 firstRequest) {
        for (int i = 0; i < kMessages; ++i) {
            EXPECT_EQ(sendMessage(pair.client, transport, pattern(600, i), firstRequest + i), OpcUa_Good);
        }
    };
    std::thread a(writer, 1u);
    // The request ids are 1 to 20 in one thread and 1001 to 1020 in the other, so the id in a
    // chunk tells which message it belongs to.
    std::thread b(writer, 1001u);
    a.join();
    b.join();
    ASSERT_EQ(transport.chunks.size(), 2u * kMessages * 3);
    for (size_t i = 0; i < transport.chunks.size(); i += 3) {
        // The request id can be read at offset 20 as it stands, since mode None does not encrypt
        // the sequence header.
        const OpcUa_UInt32 requestId = getUInt32(transport.chunks[i], 20);
        EXPECT_EQ(getUInt32(transport.chunks[i + 1], 20), requestId);
        EXPECT_EQ(getUInt32(transport.chunks[i + 2], 20), requestId);
        EXPECT_EQ(transport.chunks[i + 2][3], 'F');
    }
    /* In capture order the sequence numbers run without gap. */
    for (size_t i = 0; i < transport.chunks.size(); i += 3) {
        Bytes body;
        ASSERT_EQ(
            receiveMessage(pair.server, {transport.chunks[i], transport.chunks[i + 1], transport.chunks[i + 2]}, &body),
            OpcUa_Good);
        EXPECT_EQ(body.size(), 600u);
    }
}

TEST_F(SecureStreamTest, ABlockedTransportMakesChunksQueueInTheChannel)
{
    ChannelPair pair(OpcUa_SecurityPolicy_Basic256Sha256, kSign);
    ASSERT_EQ(pair.status(), OpcUa_Good);
    CaptureTransport transport(1024);
    // The transport takes 10 bytes of the first chunk and then accepts no more, which leaves the
    // channel to keep the rest.
    transport.blockAfter = 10;
    const Bytes first = pattern(2500, 1);
    const Bytes second = pattern(300, 2);
    ASSERT_EQ(sendMessage(pair.client, transport, first, 1), OpcUa_Good);
    EXPECT_TRUE(pair.client->OutputBlocked);
    // This counts messages, not buffers: the first message is one entry in the count although its
    // three chunks are three elements in the list.
    EXPECT_EQ(pair.client->QueuedMessageCount, 1u);
    ASSERT_EQ(sendMessage(pair.client, transport, second, 2), OpcUa_Good);
    // The second message must queue behind the first even though it is a new write. Sent directly,
    // its bytes would land in the middle of the first message's chunk.
    EXPECT_EQ(pair.client->QueuedMessageCount, 2u);
    EXPECT_TRUE(transport.chunks.empty());
    ASSERT_EQ(transport.partial.size(), 10u);

    /* What the transport would send once writable: the rest of the first
     * chunk from where it stopped, then every queued chunk whole. */
    std::vector<Bytes> chunks;
    bool firstElement = true;
    for (OpcUa_BufferList* e = pair.client->QueuedOutput; e != nullptr; e = e->pNext) {
        // Position marks what the transport has already taken, so the head element starts 10 bytes
        // into its chunk, and the later ones at their beginning.
        Bytes bytes(e->Buffer.Data + e->Buffer.Position, e->Buffer.Data + e->Buffer.EndOfData);
        if (firstElement) {
            bytes.insert(bytes.begin(), transport.partial.begin(), transport.partial.end());
            firstElement = false;
        }
        chunks.push_back(bytes);
    }
    // Three chunks for the first message, since a signed chunk of 1024 holds 968 body bytes and
    // 2500 need 968, 968 and 564, plus one chunk for the second.
    ASSERT_EQ(chunks.size(), 4u);
    Bytes body;
    ASSERT_EQ(receiveMessage(pair.server, {chunks[0], chunks[1], chunks[2]}, &body), OpcUa_Good);
    EXPECT_EQ(body, first);
    ASSERT_EQ(receiveMessage(pair.server, {chunks[3]}, &body), OpcUa_Good);
    EXPECT_EQ(body, second);
}

/* An output's first chunk starts in its record block's own room (the
 * header and a body of a few bytes) and moves to memory of its own when the
 * body grows or the chunk is handed on: a chunk the channel queues outlives
 * the stream, whose block is freed (or kept by a server channel). Bodies
 * around the room's end, sent through a blocked transport and read back from
 * the queue after the streams are gone. */
TEST_F(SecureStreamTest, ShortMessagesLeaveTheStreamsRoomBeforeTheQueueTakesThem)
{
    for (const OpcUa_UInt32 mode : {kNone, kEncrypt}) {
        // With the 24-byte header, bodies of 40 and 41 end at 64 and 65, and those of 104 and 105
        // at 128 and 129. Under encryption padding and signature come on top, so the same sizes
        // reach the end of the room earlier.
        for (const size_t size :
             {size_t(0), size_t(10), size_t(40), size_t(41), size_t(104), size_t(105), size_t(300)}) {
            SCOPED_TRACE("mode " + std::to_string(mode) + ", body " + std::to_string(size));
            ChannelPair pair(mode == kNone ? OpcUa_SecurityPolicy_None : OpcUa_SecurityPolicy_Basic256Sha256, mode);
            ASSERT_EQ(pair.status(), OpcUa_Good);
            CaptureTransport transport(8192);
            // Five bytes of the first message leave; its rest and the whole second message must be
            // kept by the channel.
            transport.blockAfter = 5;
            const Bytes first = pattern(size, 1);
            const Bytes second = pattern(size, 2);
            ASSERT_EQ(sendMessage(pair.client, transport, first, 1), OpcUa_Good);
            ASSERT_EQ(sendMessage(pair.client, transport, second, 2), OpcUa_Good);
            ASSERT_EQ(pair.client->QueuedMessageCount, 2u);
            std::vector<Bytes> chunks;
            for (OpcUa_BufferList* e = pair.client->QueuedOutput; e != nullptr; e = e->pNext) {
                Bytes bytes(e->Buffer.Data + e->Buffer.Position, e->Buffer.Data + e->Buffer.EndOfData);
                // The first element alone lacks its beginning, which went to the transport; the
                // two parts joined must be one valid chunk.
                if (chunks.empty()) {
                    bytes.insert(bytes.begin(), transport.partial.begin(), transport.partial.end());
                }
                chunks.push_back(bytes);
            }
            ASSERT_EQ(chunks.size(), 2u);
            Bytes body;
            ASSERT_EQ(receiveMessage(pair.server, {chunks[0]}, &body), OpcUa_Good);
            EXPECT_EQ(body, first);
            ASSERT_EQ(receiveMessage(pair.server, {chunks[1]}, &body), OpcUa_Good);
            EXPECT_EQ(body, second);
            /* and unblocked, straight to the transport */
            CaptureTransport open(8192);
            // Sent from the server, because the client's output is still blocked with two messages
            // in its queue. The other direction has keys and sequence numbers of its own.
            ASSERT_EQ(sendMessage(pair.server, open, first, 3), OpcUa_Good);
            ASSERT_EQ(open.chunks.size(), 1u);
            ASSERT_EQ(receiveMessage(pair.client, open.chunks, &body), OpcUa_Good);
            EXPECT_EQ(body, first);
        }
    }
}

/* Through the UA TCP stream a chunk still in its record block's room is
 * written to the socket from there (the socket's write copies what it takes);
 * what the socket does not take moves into memory of its own before the
 * channel's queue keeps it, and is read back from the queue after the stream
 * and its block are gone. Bodies around the room's end: one message taken
 * whole, the next cut after a few bytes. */
TEST_F(SecureStreamTest, ShortMessagesGoToTheTcpStreamFromTheRoomAndQueueInMemoryOfTheirOwn)
{
    for (const OpcUa_UInt32 mode : {kNone, kEncrypt}) {
        for (const size_t size : {size_t(0), size_t(10), size_t(40), size_t(104), size_t(105), size_t(300)}) {
            SCOPED_TRACE("mode " + std::to_string(mode) + ", body " + std::to_string(size));
            ChannelPair pair(mode == kNone ? OpcUa_SecurityPolicy_None : OpcUa_SecurityPolicy_Basic256Sha256, mode);
            ASSERT_EQ(pair.status(), OpcUa_Good);
            transporttest::FakeSocket socket;
            OpcUa_OutputStream* tcp = nullptr;
            ASSERT_EQ(OpcUa_TcpStream_CreateOutput(socket.handle(), OpcUa_TcpStream_MessageType_SecureChannel, nullptr,
                                                   8192, nullptr, 0, &tcp),
                      OpcUa_Good);
            // Opens one secure stream over the shared TCP stream, writes, closes and deletes it,
            // so by the time it returns the stream's record block is out of use. The close runs
            // even after a failed write, and the earlier of the two errors is returned.
            const auto send = [&](const Bytes& body, OpcUa_UInt32 requestId) {
                OpcUa_OutputStream* out = nullptr;
                OpcUa_StatusCode status =
                    OpcUa_SecureStream_CreateOutput(tcp, OpcUa_SecureStream_MessageType_Msg, requestId, pair.client, &out);
                if (status != OpcUa_Good) {
                    return status;
                }
                if (!body.empty()) {
                    // The stream's write takes a pointer to non-const bytes, hence the cast. An
                    // empty body skips the call, as its data pointer may be null.
                    status = OpcUa_Stream_Write(out, const_cast<OpcUa_Byte*>(body.data()),
                                                static_cast<OpcUa_UInt32>(body.size()));
                }
                const OpcUa_StatusCode closed = OpcUa_Stream_Close(out);
                OpcUa_Stream_Delete(&out);
                return status != OpcUa_Good ? status : closed;
            };
            const Bytes first = pattern(size, 1);
            const Bytes second = pattern(size, 2);
            ASSERT_EQ(send(first, 1), OpcUa_Good);
            EXPECT_EQ(pair.client->QueuedMessageCount, 0u);
            const Bytes whole = socket.written();
            Bytes body;
            ASSERT_EQ(receiveMessage(pair.server, {whole}, &body), OpcUa_Good);
            EXPECT_EQ(body, first);

            // The socket accepts five bytes of the next write, so the second message is cut inside
            // its transport header and everything else has to be queued.
            socket.limitNextWrite(5);
            ASSERT_EQ(send(second, 2), OpcUa_Good);
            ASSERT_EQ(pair.client->QueuedMessageCount, 1u);
            ASSERT_NE(pair.client->QueuedOutput, nullptr);
            const OpcUa_Buffer& queued = pair.client->QueuedOutput->Buffer;
            // The queued buffer must own its memory. A buffer still pointing into the stream's
            // room would be left over from a stream that send has already deleted.
            EXPECT_TRUE(queued.FreeBuffer);
            // The socket keeps everything written so far, so the second message starts where the
            // first one ended.
            Bytes cut(socket.written().begin() + static_cast<long>(whole.size()), socket.written().end());
            ASSERT_EQ(cut.size(), 5u);
            cut.insert(cut.end(), queued.Data + queued.Position, queued.Data + queued.EndOfData);
            ASSERT_EQ(receiveMessage(pair.server, {cut}, &body), OpcUa_Good);
            EXPECT_EQ(body, second);
            OpcUa_Stream_Delete(&tcp);
        }
    }
}

TEST_F(SecureStreamTest, CloMessagesKeepTheirTypeAcrossChunks)
{
    ChannelPair pair(OpcUa_SecurityPolicy_None, kNone);
    ASSERT_EQ(pair.status(), OpcUa_Good);
    // 128 - 24 leaves 104 body bytes a chunk, so 300 bytes make three. The type is written anew in
    // each chunk header, also in those opened in the middle of a write.
    CaptureTransport transport(128);
    ASSERT_EQ(sendMessage(pair.client, transport, pattern(300), 1, OpcUa_SecureStream_MessageType_Clo), OpcUa_Good);
    ASSERT_GT(transport.chunks.size(), 1u);
    for (const Bytes& chunk : transport.chunks) {
        EXPECT_EQ(std::string(chunk.begin(), chunk.begin() + 3), "CLO");
    }
}

TEST_F(SecureStreamTest, StreamOperationsRefuseForeignAndClosedStreams)
{
    ChannelPair pair(OpcUa_SecurityPolicy_None, kNone);
    CaptureTransport transport(8192);
    OpcUa_OutputStream* out = nullptr;
    ASSERT_EQ(OpcUa_SecureStream_CreateOutput(transport.stream(), 1, 1, pair.client, &out), OpcUa_Good);
    OpcUa_Byte byte = 1;
    // The secure write function is called directly on the transport's stream and has to recognise
    // that the record behind it is not its own.
    EXPECT_EQ(OpcUa_SecureStream_Write(transport.stream(), &byte, 1), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_SecureStream_GetChunkLength(out, nullptr), OpcUa_BadNotSupported);
    EXPECT_EQ(OpcUa_Stream_SetPosition(out, 0), OpcUa_BadInvalidState);
    EXPECT_EQ(OpcUa_Stream_Close(out), OpcUa_Good);
    EXPECT_EQ(OpcUa_Stream_Write(out, &byte, 1), OpcUa_BadInvalidState);
    EXPECT_EQ(OpcUa_Stream_Flush(out, OpcUa_True), OpcUa_BadInvalidState);
    EXPECT_EQ(OpcUa_Stream_Close(out), OpcUa_BadInvalidState);
    OpcUa_Stream_Delete(&out);
    // The first close sent one chunk, with an empty body. The calls refused after it must not have
    // sent another.
    EXPECT_EQ(transport.chunks.size(), 1u);
}

TEST_F(SecureStreamTest, DeletingAStreamOfAManagedChannelDropsItsReference)
{
    ChannelPair pair(OpcUa_SecurityPolicy_None, kNone);
    ASSERT_EQ(pair.status(), OpcUa_Good);
    // Static because the Release slot takes a plain function pointer and the lambda cannot
    // capture. They are set again below, since statics keep their values if the test runs more
    // than once in a process.
    static int releases;
    static OpcUa_Handle manager;
    releases = 0;
    manager = nullptr;
    int channelManager = 0;
    pair.client->ChannelManager = &channelManager;
    pair.client->Release = [](OpcUa_Handle m, OpcUa_SecureChannel** channel) {
        ++releases;
        manager = m;
        *channel = nullptr;
    };
    CaptureTransport transport(8192);
    OpcUa_OutputStream* out = nullptr;
    ASSERT_EQ(OpcUa_SecureStream_CreateOutput(transport.stream(), 1, 1, pair.client, &out), OpcUa_Good);
    // Deleted without having been closed: the channel reference goes back on deletion, whether or
    // not the message was sent, and exactly once.
    OpcUa_Stream_Delete(&out);
    EXPECT_EQ(releases, 1);
    EXPECT_EQ(manager, &channelManager);
    pair.client->Release = nullptr;
}

/* ---- record blocks kept by a server channel ---- */

/* A server channel as the channel manager hands it out: its references
 * counted, given back through Release. The test holds one for itself. */
void manage(OpcUa_SecureChannel* channel)
{
    // The one reference is the test's own. Streams add theirs and return them through Release, so
    // a count of 1 afterwards means that none was lost and none returned twice. The expectation
    // inside Release fails at the very drop that goes wrong.
    channel->ReferenceCount = 1;
    channel->ChannelManager = channel;
    channel->Release = [](OpcUa_Handle, OpcUa_SecureChannel** held) {
        EXPECT_TRUE(OpcUa_SecureChannel_DropReference(*held));
        *held = nullptr;
    };
}

/* A message input of the channel that holds a reference of its own, as the
 * secure listener's request messages do. */
OpcUa_Stream* heldInput(OpcUa_SecureChannel* channel, OpcUa_UInt32 maxChunks = 64)
{
    OpcUa_Stream* message = nullptr;
    // The create call does not take a reference by itself. The caller adds one and stores the
    // channel in the stream's record, and the deletion of the stream then gives it back through
    // Release. Doing one of the two without the other would upset the count.
    EXPECT_EQ(OpcUa_SecureStream_CreateChannelInput(channel->CurrentCryptoProvider, channel->MessageSecurityMode,
                                                    maxChunks, channel, &message),
              OpcUa_Good);
    if (message != nullptr) {
        OpcUa_SecureChannel_AddReference(channel);
        static_cast<OpcUa_SecureStream*>(message->Handle)->SecureChannel = channel;
    }
    return message;
}

bool allZero(const void* at, size_t length)
{
    const auto* bytes = static_cast<const unsigned char*>(at);
    for (size_t i = 0; i < length; ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

TEST_F(SecureStreamTest, DeletedStreamsBlocksServeTheChannelsNextStreamsClearedAndUpToFour)
{
    ChannelPair pair(OpcUa_SecurityPolicy_Basic256Sha256, kEncrypt);
    ASSERT_EQ(pair.status(), OpcUa_Good);
    OpcUa_SecureChannel* server = pair.server;
    manage(server);
    CaptureTransport toServer(1024);
    CaptureTransport toClient(1024);

    /* A request of three chunks, received into a message that holds the
     * channel, answered by a response that holds it too. The channel keeps
     * nothing for its first eight records (a set-up's, after which an idle
     * session's channel holds no blocks): rounds 1 to 4 leave no block kept.
     * From then on each stream made takes a kept block, and the bodies still
     * round trip under SignAndEncrypt. */
    std::set<OpcUa_Stream*> made;
    // Each round makes two records, one message and one response, so rounds 1 to 4 use up the
    // eight that are not kept. Round 5 leaves the first two blocks behind, and rounds 6 and 7 must
    // run on those two.
    for (OpcUa_UInt32 round = 1; round <= 7; ++round) {
        const Bytes request = pattern(2500, round);
        toServer.chunks.clear();
        ASSERT_EQ(sendMessage(pair.client, toServer, request, round), OpcUa_Good);
        ASSERT_EQ(toServer.chunks.size(), 3u);
        OpcUa_Stream* message = heldInput(server);
        ASSERT_NE(message, nullptr);
        for (const Bytes& chunk : toServer.chunks) {
            ASSERT_EQ(receiveChunk(server, chunk, &message), OpcUa_Good);
        }
        EXPECT_EQ(readAll(message), request);
        // The response stream is given a reference of its own before it is created; its deletion
        // below returns it.
        OpcUa_SecureChannel_AddReference(server);
        OpcUa_OutputStream* out = nullptr;
        ASSERT_EQ(OpcUa_SecureStream_CreateOutput(toClient.stream(), OpcUa_SecureStream_MessageType_Msg, round, server,
                                                  &out),
                  OpcUa_Good);
        // Membership is checked in the set of both addresses, since a message may get the block
        // that served as a response before, and the other way round.
        if (round > 5) {
            EXPECT_EQ(made.count(message), 1u) << "round " << round;
            EXPECT_EQ(made.count(out), 1u) << "round " << round;
        }
        if (round >= 5) {
            made.insert(message);
            made.insert(out);
        }
        const Bytes response = pattern(1800, round + 10);
        toClient.chunks.clear();
        ASSERT_EQ(OpcUa_Stream_Write(out, const_cast<OpcUa_Byte*>(response.data()),
                                     static_cast<OpcUa_UInt32>(response.size())),
                  OpcUa_Good);
        ASSERT_EQ(OpcUa_Stream_Close(out), OpcUa_Good);
        OpcUa_Stream_Delete(&message);
        OpcUa_Stream_Delete(&out);
        // Taking a block is the way to look for one, and it removes what it finds. It is therefore
        // done in the rounds that expect nothing; later it would take away the block the next
        // round should reuse.
        if (round <= 4) {
            EXPECT_EQ(OpcUa_TcpSecureChannel_TakeSpareStream(server), nullptr) << "kept in round " << round;
        }
        EXPECT_EQ(OpcUa_SecureChannel_References(server), 1u);
        Bytes body;
        ASSERT_EQ(receiveMessage(pair.client, toClient.chunks, &body), OpcUa_Good);
        EXPECT_EQ(body, response);
    }
    EXPECT_EQ(made.size(), 2u);

    /* Six deleted at once: four blocks kept, each cleared whole, so a stale
     * pointer to a deleted stream reaches a record every stream function
     * refuses (the block is not freed: the address sanitizer no longer sees
     * such a use), none of the chunk memory it had. */
    std::vector<OpcUa_Stream*> streams;
    for (int i = 0; i < 6; ++i) {
        streams.push_back(heldInput(server));
        ASSERT_NE(streams.back(), nullptr);
    }
    // The address is saved before the deletion, which sets the pointer in the vector to null.
    OpcUa_Stream* stale = streams[0];
    for (OpcUa_Stream*& stream : streams) {
        OpcUa_Stream_Delete(&stream);
        EXPECT_EQ(stream, nullptr);
    }
    EXPECT_EQ(OpcUa_SecureChannel_References(server), 1u);
    std::vector<void*> kept;
    // Takes blocks out until the channel has no more. From here on the test owns them, and it must
    // hand them back or they would not be freed with the channel.
    while (void* block = OpcUa_TcpSecureChannel_TakeSpareStream(server)) {
        kept.push_back(block);
    }
    ASSERT_EQ(kept.size(), 4u);
    for (void* block : kept) {
        // One block holds the general stream record and the secure stream's record, so both sizes
        // together are checked.
        EXPECT_TRUE(allZero(block, sizeof(OpcUa_Stream) + sizeof(OpcUa_SecureStream)));
    }
    // The test does not fix which four of the six are kept. A block that was not kept has been
    // freed, so the old pointer may be used only if its address is among those taken out.
    if (std::find(kept.begin(), kept.end(), static_cast<void*>(stale)) != kept.end()) {
        OpcUa_Byte byte = 0;
        OpcUa_UInt32 count = 1;
        EXPECT_EQ(OpcUa_SecureStream_Read(stale, &byte, &count), OpcUa_BadInvalidArgument);
        EXPECT_EQ(OpcUa_SecureStream_Close(stale), OpcUa_BadInvalidArgument);
        // The deletion clears the pointer it is given, so it gets a copy. It must not free the
        // cleared block, which is still in the kept list and goes back to the channel next.
        OpcUa_Stream* again = stale;
        OpcUa_SecureStream_Delete(&again);
        EXPECT_EQ(again, nullptr);
    }
    /* given back: the channel's deletion frees what it keeps */
    for (void* block : kept) {
        EXPECT_TRUE(OpcUa_TcpSecureChannel_KeepSpareStream(server, block));
    }
    // All four places are filled again, so a fifth block is refused and stays with the caller. The
    // address offered is a local object, which is possible because a refused block is not touched.
    EXPECT_FALSE(OpcUa_TcpSecureChannel_KeepSpareStream(server, &toServer));

    /* A stream that does not hold its channel (a client's, made without
     * references) keeps nothing. */
    ASSERT_EQ(sendMessage(pair.client, toServer, pattern(100), 9), OpcUa_Good);
    EXPECT_EQ(OpcUa_TcpSecureChannel_TakeSpareStream(pair.client), nullptr);
    server->Release = nullptr;
}

/* Four threads make and delete one to three messages each of one channel at
 * a time, as a channel's requests and responses come and go on several
 * threads; every block is cleared by its keeper and owned by one stream at a
 * time. ThreadSanitizer reports a race here when the slots are read and
 * written as plain fields. */
TEST_F(SecureStreamTest, BlocksKeptAndTakenOnFourThreadsWithoutALock)
{
    ChannelPair pair(OpcUa_SecurityPolicy_None, kNone);
    ASSERT_EQ(pair.status(), OpcUa_Good);
    OpcUa_SecureChannel* server = pair.server;
    manage(server);
    std::atomic<int> bad{0};
    auto worker = [&](int seed) {
        for (int round = 0; round < 300; ++round) {
            OpcUa_Stream* messages[3] = {nullptr, nullptr, nullptr};
            // One to three streams at a time, in a cycle that each thread enters at another point.
            // The four threads can hold up to twelve, more than the four places, so keeping,
            // refusing and fresh allocation all take place.
            const int count = 1 + (round + seed) % 3;
            for (int i = 0; i < count; ++i) {
                messages[i] = heldInput(server, 1 + static_cast<OpcUa_UInt32>(i));
                auto* s = messages[i] == nullptr ? nullptr : static_cast<OpcUa_SecureStream*>(messages[i]->Handle);
                // A block taken over from another stream must look like a new record: check value
                // set, no chunks and no received bytes left from its last use.
                if (s == nullptr || s->SanityCheck != OPCUA_SECURESTREAM_SANITY_CHECK || s->BuffersUsed != 0 ||
                    s->BodyBytesReceived != 0) {
                    ++bad;
                }
                if (s != nullptr) {
                    // A mark no other thread uses at any time: with rounds below 300, seed 1 gives
                    // 1000 to 1299 and seed 2 starts at 2000. If two streams shared a block, one
                    // would find the other's mark in the loop below.
                    s->RequestId = static_cast<OpcUa_UInt32>(seed * 1000 + round);
                }
            }
            for (int i = 0; i < count; ++i) {
                auto* s = static_cast<OpcUa_SecureStream*>(messages[i]->Handle);
                if (s->RequestId != static_cast<OpcUa_UInt32>(seed * 1000 + round)) {
                    ++bad;
                }
                OpcUa_Stream_Delete(&messages[i]);
            }
        }
    };
    std::vector<std::thread> threads;
    for (int seed = 1; seed <= 4; ++seed) {
        threads.emplace_back(worker, seed);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // The workers count into an atomic and the check happens here, after all threads have been
    // joined.
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(OpcUa_SecureChannel_References(server), 1u);
    server->Release = nullptr;
}

/* ---- OPN messages ---- */

/* The shared test identities (made once per key size and index in the
 * program); a failed generation shows here. */
Identity& identity(OpcUa_UInt32 bits, int which)
{
    // The arguments change places on the way to makeIdentity. In the calls below, index 1 is the
    // client's identity and index 2 the server's, for whichever key size the case names.
    Identity& id = makeIdentity(which, bits);
    EXPECT_FALSE(id.certificate.empty());
    EXPECT_FALSE(id.privateKey.empty());
    return id;
}

/* One side's channel for sequence numbers, with a connection handle. */
struct OpnChannel {
    // The address of the connection member serves as a non-null handle, since the channel refuses
    // to send without one. It stays valid as long as the channel, because both belong to the same
    // object.
    OpcUa_SecureChannel* channel = nullptr;
    int connection = 0;
    OpnChannel()
    {
        OpcUa_TcpSecureChannel_Create(&channel);
        channel->TransportConnection = &connection;
    }
    ~OpnChannel() { OpcUa_TcpSecureChannel_Delete(&channel); }
};

struct OpnCase {
    const char* policy;
    // The mode the sender asks for. The receiving side does not read it but works it out from the
    // message.
    OpcUa_UInt32 mode;
    OpcUa_UInt32 clientBits;
    OpcUa_UInt32 serverBits;
};

/* Client writes an OPN to the server's certificate. */
OpcUa_StatusCode sendOpn(const OpnCase& c, OpcUa_CryptoProvider* provider, OpcUa_SecureChannel* channel,
                         CaptureTransport& transport, const Bytes& body, Bytes thumbprint = {})
{
    Identity& client = identity(c.clientBits, 1);
    Identity& server = identity(c.serverBits, 2);
    OpcUa_String uri;
    OpcUa_String_Initialize(&uri);
    OpcUa_String_AttachCopy(&uri, c.policy);
    OpcUa_ByteString clientCert = client.cert();
    OpcUa_ByteString serverCert = server.cert();
    OpcUa_Key key = client.key();
    // An empty argument stands for the right one, the thumbprint of the server's certificate. A
    // test can pass other bytes to address the message to a certificate the server does not have.
    if (thumbprint.empty()) {
        thumbprint = server.thumbprint();
    }
    OpcUa_ByteString print = over(thumbprint);
    OpcUa_OutputStream* out = nullptr;
    // The client's private key signs and the server's certificate gives the key to encrypt with.
    // So the client's key size sets the signature length and the server's the size of the cipher
    // blocks.
    OpcUa_StatusCode status = OpcUa_SecureStream_CreateOpenSecureChannelOutput(
        transport.stream(), channel, 11, &uri, c.mode, provider, &clientCert, &key, &serverCert, &print, &out);
    // The policy text is cleared before the stream is written to, which requires that the stream
    // does not go on using the caller's string.
    OpcUa_String_Clear(&uri);
    if (status != OpcUa_Good) {
        return status;
    }
    status = OpcUa_Stream_Write(out, const_cast<OpcUa_Byte*>(body.data()), static_cast<OpcUa_UInt32>(body.size()));
    // The close is made whatever the write returned, and the write's error is reported in
    // preference, since it is the cause.
    const OpcUa_StatusCode closed = OpcUa_Stream_Close(out);
    OpcUa_Stream_Delete(&out);
    return status != OpcUa_Good ? status : closed;
}

/* The server's side: header, asymmetric header, OPN input stream, append. */
OpcUa_StatusCode receiveOpn(const OpnCase& c, OpcUa_CryptoProvider* provider, OpcUa_SecureChannel* channel,
                            const Bytes& chunk, Bytes* body, std::string* policyUri = nullptr)
{
    Bytes copy = chunk;
    OpcUa_InputStream* transport = nullptr;
    OpcUa_MemoryStream_CreateReadable(copy.data(), static_cast<OpcUa_UInt32>(copy.size()), &transport);
    OpcUa_UInt32 type = 99, channelId = 0;
    OpcUa_String uri;
    OpcUa_ByteString sender, print;
    OpcUa_String_Initialize(&uri);
    OpcUa_ByteString_Initialize(&sender);
    OpcUa_ByteString_Initialize(&print);
    OpcUa_StatusCode status = OpcUa_SecureStream_CheckInputHeaderType(transport, &type);
    // A good header of another type would be read with the wrong layout: MSG and CLO have a token
    // id where an OPN has the policy text.
    if (status == OpcUa_Good && type != OpcUa_SecureStream_HeaderType_Opn) {
        status = OpcUa_Bad;
    }
    if (status == OpcUa_Good) {
        status = OpcUa_SecureStream_DecodeAsymmetricSecurityHeader(transport, &channelId, &uri, &sender, &print);
    }
    if (status == OpcUa_Good && policyUri != nullptr) {
        *policyUri = std::string(OpcUa_String_GetRawString(&uri), OpcUa_String_StrSize(&uri));
    }
    OpcUa_InputStream* message = nullptr;
    if (status == OpcUa_Good) {
        Identity& server = identity(c.serverBits, 2);
        OpcUa_ByteString own = server.cert();
        OpcUa_Key key = server.key();
        // Decided by the message and not by the case: without a sender certificate there is
        // nothing to check a signature with, so the message is read as unprotected.
        const OpcUa_UInt32 mode = sender.Length > 0 ? kEncrypt : kNone;
        status =
            OpcUa_SecureStream_CreateOpenSecureChannelInput(provider, mode, &own, &key, &sender, &print, 4, &message);
    }
    if (status == OpcUa_Good) {
        // The three symmetric key arguments are null, because an OPN is protected with the
        // certificates' keys, which the message stream was given when it was created.
        status = OpcUa_SecureStream_AppendInput(transport, message, nullptr, nullptr, nullptr, provider, channel);
    }
    if (status == OpcUa_Good) {
        *body = readAll(message);
    }
    // Every step above is skipped once the status is bad, so that all paths arrive here and each
    // object is released, whichever check refused the message.
    OpcUa_Stream_Delete(&message);
    OpcUa_Stream_Delete(&transport);
    OpcUa_String_Clear(&uri);
    OpcUa_ByteString_Clear(&sender);
    OpcUa_ByteString_Clear(&print);
    return status;
}

// Owns the provider and deletes it at the end of the scope, also when an ASSERT returns early. Not
// to be copied: two holders would delete the same provider.
struct ProviderHolder {
    OpcUa_CryptoProvider* p;
    explicit ProviderHolder(const char* policy) : p(makeProvider(policy)) {}
    ~ProviderHolder() { OpcUa_SecureChannel_DeleteCryptoProvider(&p); }
};

TEST_F(SecureStreamTest, OpnMessagesRoundTripUnderEveryPolicy)
{
    const OpnCase cases[] = {
        {OpcUa_SecurityPolicy_None, kNone, 2048, 2048},
        {OpcUa_SecurityPolicy_Basic128Rsa15, kEncrypt, 2048, 2048},
        {OpcUa_SecurityPolicy_Basic256, kEncrypt, 2048, 2048},
        {OpcUa_SecurityPolicy_Basic256Sha256, kEncrypt, 2048, 2048},
    };
    for (const OpnCase& c : cases) {
        ProviderHolder provider(c.policy);
        OpnChannel client, server;
        CaptureTransport transport(8192);
        const Bytes body = pattern(700);
        ASSERT_EQ(sendOpn(c, provider.p, client.channel, transport, body), OpcUa_Good) << c.policy;
        ASSERT_EQ(transport.chunks.size(), 1u);
        const Bytes& chunk = transport.chunks[0];
        EXPECT_EQ(std::string(chunk.begin(), chunk.begin() + 4), "OPNF");
        EXPECT_EQ(getUInt32(chunk, 4), chunk.size());
        Bytes received;
        std::string uri;
        ASSERT_EQ(receiveOpn(c, provider.p, server.channel, chunk, &received, &uri), OpcUa_Good) << c.policy;
        EXPECT_EQ(received, body) << c.policy;
        EXPECT_EQ(uri, c.policy);
        // Each case uses new channels, so the first OPN carries number 1 and the receiver has
        // taken it over from its start value.
        EXPECT_EQ(server.channel->LastReceivedSequenceNumber, 1u);
    }
}

/* Each OPN stream takes the two public keys out of their certificates with
 * one decoding of each certificate: the sender's stream and the receiver's
 * stream of one OPN decode four certificates in all, 2048- and 4096-bit keys
 * alike, and the message still goes through. */
int g_publicKeyDecodings = 0;
// The provider's slot has no room for a context pointer, so the function being wrapped and the
// count are kept in globals.
OpcUa_StatusCode (*g_realGetPublicKey)(OpcUa_CryptoProvider*, OpcUa_ByteString*, OpcUa_StringA, OpcUa_Key*) = nullptr;
OpcUa_StatusCode CountingGetPublicKey(OpcUa_CryptoProvider* provider, OpcUa_ByteString* certificate,
                                      OpcUa_StringA password, OpcUa_Key* key)
{
    ++g_publicKeyDecodings;
    return g_realGetPublicKey(provider, certificate, password, key);
}

TEST_F(SecureStreamTest, AnOpnDecodesEachCertificatesKeyOnce)
{
    const OpnCase cases[] = {
        {OpcUa_SecurityPolicy_Basic256Sha256, kEncrypt, 2048, 2048},
        {OpcUa_SecurityPolicy_Basic256Sha256, kEncrypt, 2048, 4096},
    };
    for (const OpnCase& c : cases) {
        ProviderHolder provider(c.policy);
        // The real function has to be saved before the slot is overwritten. It goes back at the
        // end of the case, before the holder deletes the provider.
        g_realGetPublicKey = provider.p->GetPublicKeyFromCert;
        provider.p->GetPublicKeyFromCert = &CountingGetPublicKey;
        g_publicKeyDecodings = 0;
        OpnChannel client, server;
        CaptureTransport transport(8192);
        const Bytes body = pattern(300);
        ASSERT_EQ(sendOpn(c, provider.p, client.channel, transport, body), OpcUa_Good) << c.serverBits;
        // Two for the sender's stream, its own certificate and the server's. The receiver's stream
        // adds two more, which makes the 4 expected further down.
        EXPECT_EQ(g_publicKeyDecodings, 2) << c.serverBits;
        ASSERT_EQ(transport.chunks.size(), 1u);
        Bytes received;
        ASSERT_EQ(receiveOpn(c, provider.p, server.channel, transport.chunks[0], &received), OpcUa_Good);
        EXPECT_EQ(received, body);
        EXPECT_EQ(g_publicKeyDecodings, 4) << c.serverBits;
        provider.p->GetPublicKeyFromCert = g_realGetPublicKey;
    }
}

/* Channels opened one after another between the same two applications
 * decode each certificate once in all: the keys are kept by the
 * certificate's bytes, not taken again for every stream and channel. */
TEST_F(SecureStreamTest, OpnsOfSeveralChannelsDecodeEachCertificateOnceInAll)
{
    const OpnCase c = {OpcUa_SecurityPolicy_Basic256Sha256, kEncrypt, 2048, 2048};
    ProviderHolder provider(c.policy);
    // Both identities are made before the counter is read, so that decodings from their creation
    // are not counted.
    identity(c.clientBits, 1);
    identity(c.serverBits, 2);
    // Limits of zero throw out every kept key, then the usual limits are set again. Without this
    // an earlier test in the same process could have left the keys there, and the count would come
    // out too low.
    OpcUa_P_OpenSSL_X509_SetPublicKeyCacheLimits(0, 0); /* empty */
    OpcUa_P_OpenSSL_X509_SetPublicKeyCacheLimits(OpcUa_P_OpenSSL_X509_PublicKeyCache_DefaultEntries,
                                                 OpcUa_P_OpenSSL_X509_PublicKeyCache_DefaultBytes);
    const OpcUa_UInt64 before = OpcUa_P_OpenSSL_X509_PublicKeyDecodings();
    for (int channel = 0; channel < 3; ++channel) {
        OpnChannel client, server;
        CaptureTransport transport(8192);
        const Bytes body = pattern(200);
        ASSERT_EQ(sendOpn(c, provider.p, client.channel, transport, body), OpcUa_Good) << channel;
        ASSERT_EQ(transport.chunks.size(), 1u);
        Bytes received;
        ASSERT_EQ(receiveOpn(c, provider.p, server.channel, transport.chunks[0], &received), OpcUa_Good) << channel;
        EXPECT_EQ(received, body) << channel;
    }
    // The counter runs for the whole process, so the difference is taken. Three channels with two
    // streams each ask for two keys a stream, twelve in all, and just the first request for each
    // certificate decodes it.
    EXPECT_EQ(OpcUa_P_OpenSSL_X509_PublicKeyDecodings() - before, 2u);
}

/* Nor do the thumbprints: the server's check that an OPN names its own
 * certificate, and the client's thumbprint the server's answer names, come
 * from the same single decoding of each certificate. */
TEST_F(SecureStreamTest, OpnsAndTheThumbprintsOfTheirAnswersDecodeEachCertificateOnceInAll)
{
    const OpnCase c = {OpcUa_SecurityPolicy_Basic256Sha256, kEncrypt, 2048, 2048};
    ProviderHolder provider(c.policy);
    Identity& client = identity(c.clientBits, 1);
    identity(c.serverBits, 2);
    OpcUa_P_OpenSSL_X509_SetPublicKeyCacheLimits(0, 0); /* empty */
    OpcUa_P_OpenSSL_X509_SetPublicKeyCacheLimits(OpcUa_P_OpenSSL_X509_PublicKeyCache_DefaultEntries,
                                                 OpcUa_P_OpenSSL_X509_PublicKeyCache_DefaultBytes);
    // This counter is for decodings of the certificate itself, a wider count than that of the
    // public keys used above, since the thumbprint needs the certificate as well.
    const OpcUa_UInt64 before = OpcUa_P_OpenSSL_X509_CertificateDecodings();
    for (int channel = 0; channel < 3; ++channel) {
        OpnChannel clientChannel, serverChannel;
        CaptureTransport transport(8192);
        const Bytes body = pattern(200);
        ASSERT_EQ(sendOpn(c, provider.p, clientChannel.channel, transport, body), OpcUa_Good) << channel;
        ASSERT_EQ(transport.chunks.size(), 1u);
        Bytes received;
        ASSERT_EQ(receiveOpn(c, provider.p, serverChannel.channel, transport.chunks[0], &received), OpcUa_Good)
            << channel;
        /* The answer names the client's certificate by its thumbprint. */
        OpcUa_ByteString certificate = client.cert();
        // A thumbprint is a SHA-1 digest, so 20 bytes. The out string points at this memory and
        // the function fills it in place.
        Bytes print(20);
        OpcUa_ByteString out = {20, print.data()};
        ASSERT_EQ(OpcUa_Crypto_GetCertificateThumbprint(provider.p, &certificate, &out), OpcUa_Good) << channel;
        EXPECT_EQ(print, client.thumbprint()) << channel;
    }
    EXPECT_EQ(OpcUa_P_OpenSSL_X509_CertificateDecodings() - before, 2u);
}

/* RSA OAEP decryption of whole blocks with the crypto library. */
Bytes rsaDecrypt(const Bytes& privateDer, const Bytes& cipher)
{
    // d2i_PrivateKey moves the pointer it is given past what it has read, so it works on a copy of
    // it.
    const unsigned char* cursor = privateDer.data();
    EVP_PKEY* key = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &cursor, static_cast<long>(privateDer.size()));
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    EVP_PKEY_decrypt_init(ctx);
    // OAEP with OpenSSL's default digest, SHA-1, takes 2 * 20 + 2 = 42 bytes of each block, so a
    // 512-byte block carries at most 470 bytes of plain text.
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING);
    const size_t k = static_cast<size_t>(EVP_PKEY_get_size(key));
    Bytes plain;
    for (size_t at = 0; at + k <= cipher.size(); at += k) {
        Bytes block(k);
        // Room on the way in, number of plain bytes on the way out, so it is set again for each
        // block.
        size_t length = k;
        EVP_PKEY_decrypt(ctx, block.data(), &length, cipher.data() + at, k);
        plain.insert(plain.end(), block.begin(), block.begin() + length);
    }
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    return plain;
}

TEST_F(SecureStreamTest, FourKilobitReceiverKeysAddTheExtraPaddingSizeByte)
{
    const OpnCase c = {OpcUa_SecurityPolicy_Basic256Sha256, kEncrypt, 2048, 4096};
    ProviderHolder provider(c.policy);
    /* B = 512 - 42 = 470, S = 256. Body 100 needs N = 104 (extra byte 0),
     * body 292 needs N = 382 (extra byte 1). */
    for (size_t size : {size_t(100), size_t(292)}) {
        OpnChannel client, server;
        CaptureTransport transport(16384);
        const Bytes body = pattern(size);
        ASSERT_EQ(sendOpn(c, provider.p, client.channel, transport, body), OpcUa_Good);
        const Bytes& chunk = transport.chunks.at(0);
        /* U: after the three header fields. */
        const size_t U = 12 + 4 + std::string(c.policy).size() + 4 + identity(2048, 1).certificate.size() + 4 + 20;
        const Bytes plain = rsaDecrypt(identity(4096, 2).privateKey, Bytes(chunk.begin() + U, chunk.end()));
        const size_t P = 8 + size; /* sequence header and body */
        // The second 1 is the extra size byte. For body 100, P = 108 and 108 + 2 + 256 = 366, so N
        // = 104 fills one block. For body 292, P = 300 and the sum is 558, 88 into the second
        // block, so N = 382.
        const size_t N = (470 - (P + 1 + 1 + 256) % 470) % 470;
        ASSERT_EQ(plain.size(), P + N + 2 + 256) << size;
        EXPECT_EQ((P + N + 2 + 256) % 470, 0u);
        // The size byte and all padding bytes hold the low byte of N. For 382 that is 126, which
        // alone would be read as far too short a padding.
        EXPECT_EQ(Bytes(plain.begin() + P, plain.begin() + P + N + 1), Bytes(N + 1, static_cast<OpcUa_Byte>(N & 0xFF)));
        // The high byte of N comes after the padding and directly before the signature: 0 for 104
        // and 1 for 382, as 256 + 126 = 382.
        EXPECT_EQ(plain[P + N + 1], static_cast<OpcUa_Byte>(N >> 8)) << size;
        // Each 470 plain bytes become 512 on the wire, so the encrypted part is 512 bytes for the
        // shorter body and 1024 for the longer one.
        EXPECT_EQ(getUInt32(chunk, 4), U + (P + N + 2 + 256) / 470 * 512);
        Bytes received;
        ASSERT_EQ(receiveOpn(c, provider.p, server.channel, chunk, &received), OpcUa_Good);
        EXPECT_EQ(received, body);
    }
}

TEST_F(SecureStreamTest, OpnRefusals)
{
    const OpnCase sha256 = {OpcUa_SecurityPolicy_Basic256Sha256, kEncrypt, 2048, 2048};
    ProviderHolder provider(sha256.policy);
    const Bytes body = pattern(300);
    {
        SCOPED_TRACE("wrong receiver thumbprint");
        OpnChannel client, server;
        CaptureTransport transport(8192);
        // The sender writes the thumbprint it is given without comparing it, so the send succeeds
        // and the refusal is the receiver's, before any decryption.
        ASSERT_EQ(sendOpn(sha256, provider.p, client.channel, transport, body, Bytes(20, 0xAB)), OpcUa_Good);
        Bytes received;
        EXPECT_EQ(receiveOpn(sha256, provider.p, server.channel, transport.chunks.at(0), &received),
                  OpcUa_BadCertificateInvalid);
    }
    for (const char* policy : {OpcUa_SecurityPolicy_Basic256Sha256, OpcUa_SecurityPolicy_Basic128Rsa15}) {
        SCOPED_TRACE(std::string("damaged cipher text under ") + policy);
        const OpnCase c = {policy, kEncrypt, 2048, 2048};
        ProviderHolder p(policy);
        OpnChannel client, server;
        CaptureTransport transport(8192);
        ASSERT_EQ(sendOpn(c, p.p, client.channel, transport, body), OpcUa_Good);
        Bytes chunk = transport.chunks.at(0);
        // With a 2048-bit key the cipher blocks are 256 bytes long, so 300 bytes from the end lies
        // in the last block but one. The clear header and the final block are left intact.
        chunk[chunk.size() - 300] ^= 0x10;
        Bytes received;
        const OpcUa_StatusCode status = receiveOpn(c, p.p, server.channel, chunk, &received);
        /* PKCS#1 v1.5 may decrypt a damaged block to random bytes: only the
         * refusal is certain, not which check makes it. */
        EXPECT_TRUE(OpcUa_IsBad(status)) << std::hex << status;
        // OAEP detects the damage while decrypting. The status is still that of a bad signature,
        // so the answer does not tell a sender at which step its message failed.
        if (std::string(c.policy) == OpcUa_SecurityPolicy_Basic256Sha256) {
            EXPECT_EQ(status, OpcUa_BadSignatureInvalid);
        }
    }
    {
        SCOPED_TRACE("mode Sign");
        const OpnCase sign = {OpcUa_SecurityPolicy_Basic256Sha256, kSign, 2048, 2048};
        OpnChannel client;
        CaptureTransport transport(8192);
        EXPECT_EQ(sendOpn(sign, provider.p, client.channel, transport, body), OpcUa_BadInvalidArgument);
    }
    {
        SCOPED_TRACE("a message longer than one chunk");
        OpnChannel client;
        CaptureTransport transport(8192);
        // An OPN must fit into one chunk. 9000 bytes do not fit into 8192, and the write is
        // refused before anything is handed to the transport.
        EXPECT_EQ(sendOpn(sha256, provider.p, client.channel, transport, pattern(9000)), OpcUa_BadNotSupported);
        EXPECT_TRUE(transport.chunks.empty());
    }
    {
        SCOPED_TRACE("an intermediate OPN chunk");
        const OpnCase none = {OpcUa_SecurityPolicy_None, kNone, 2048, 2048};
        ProviderHolder p(OpcUa_SecurityPolicy_None);
        OpnChannel client, server;
        CaptureTransport transport(8192);
        ASSERT_EQ(sendOpn(none, p.p, client.channel, transport, body), OpcUa_Good);
        Bytes chunk = transport.chunks.at(0);
        // Done under policy None, where no signature covers the chunk type, so the changed letter
        // reaches the check meant here.
        chunk[3] = 'C';
        Bytes received;
        EXPECT_EQ(receiveOpn(none, p.p, server.channel, chunk, &received), OpcUa_BadNotSupported);
    }
    {
        SCOPED_TRACE("no transport connection");
        OpnChannel client;
        client.channel->TransportConnection = nullptr;
        CaptureTransport transport(8192);
        EXPECT_EQ(sendOpn(sha256, provider.p, client.channel, transport, body), OpcUa_BadNotConnected);
    }
}

/* An OPN header up to the thumbprint with fields of the given lengths. */
Bytes opnHeader(size_t uriLength, size_t certificateLength, size_t thumbprintLength)
{
    // Type letters, a message size left at 0 and channel id 1. The header functions called on it
    // do not compare the size with the bytes present, so it need not be filled in.
    Bytes bytes = {'O', 'P', 'N', 'F', 0, 0, 0, 0, 1, 0, 0, 0};
    for (size_t length : {uriLength, certificateLength, thumbprintLength}) {
        const size_t at = bytes.size();
        bytes.resize(at + 4);
        putUInt32(bytes, at, static_cast<OpcUa_UInt32>(length));
        bytes.insert(bytes.end(), length, 'a');
    }
    // Eight zero bytes for the sequence header, so that the thumbprint is not the last thing in
    // the stream.
    bytes.resize(bytes.size() + 8);
    return bytes;
}

TEST_F(SecureStreamTest, AsymmetricHeaderFieldsAreBoundedBeforeAllocation)
{
    // The longest accepted lengths are 255 for the policy text, 50000 for the certificate and 20
    // for the thumbprint. Each refused row exceeds one of them by one and keeps the others within
    // bounds, and the row of zeros shows that empty fields are valid.
    const struct {
        size_t uri, certificate, thumbprint;
        bool accepted;
    } cases[] = {
        {255, 50000, 20, true}, {256, 10, 20, false}, {10, 50001, 20, false}, {10, 10, 21, false}, {0, 0, 0, true}};
    for (const auto& c : cases) {
        Bytes bytes = opnHeader(c.uri, c.certificate, c.thumbprint);
        OpcUa_InputStream* transport = nullptr;
        ASSERT_EQ(OpcUa_MemoryStream_CreateReadable(bytes.data(), static_cast<OpcUa_UInt32>(bytes.size()), &transport),
                  OpcUa_Good);
        OpcUa_UInt32 type = 0, channelId = 0;
        OpcUa_String uri;
        OpcUa_ByteString sender, print;
        OpcUa_String_Initialize(&uri);
        OpcUa_ByteString_Initialize(&sender);
        OpcUa_ByteString_Initialize(&print);
        ASSERT_EQ(OpcUa_SecureStream_CheckInputHeaderType(transport, &type), OpcUa_Good);
        const OpcUa_StatusCode status =
            OpcUa_SecureStream_DecodeAsymmetricSecurityHeader(transport, &channelId, &uri, &sender, &print);
        EXPECT_EQ(OpcUa_IsGood(status), c.accepted) << c.uri << " " << c.certificate << " " << c.thumbprint;
        if (c.accepted) {
            EXPECT_EQ(static_cast<size_t>(sender.Length), c.certificate);
        } else {
            // Holds also for the row with a thumbprint of 21, where the certificate before it was
            // already in order: a refusal at a later field must leave no earlier one allocated for
            // the caller.
            EXPECT_EQ(sender.Data, nullptr);
        }
        OpcUa_String_Clear(&uri);
        OpcUa_ByteString_Clear(&sender);
        OpcUa_ByteString_Clear(&print);
        OpcUa_Stream_Delete(&transport);
    }
}

/* A ReadRequest of count string NodeIds (the server's commonest message)
 * encoded as a client sends it. */
Bytes encodedReadRequest(OpcUa_Int32 count)
{
    OpcUa_ReadRequest request;
    OpcUa_ReadRequest_Initialize(&request);
    request.RequestHeader.RequestHandle = 42;
    request.NoOfNodesToRead = count;
    // Allocated with the stack's own allocator, because OpcUa_ReadRequest_Clear frees the array
    // together with the request.
    request.NodesToRead = static_cast<OpcUa_ReadValueId*>(OpcUa_Memory_Alloc(sizeof(OpcUa_ReadValueId) * count));
    for (OpcUa_Int32 i = 0; i < count; ++i) {
        OpcUa_ReadValueId_Initialize(&request.NodesToRead[i]);
        request.NodesToRead[i].NodeId.IdentifierType = OpcUa_IdentifierType_String;
        request.NodesToRead[i].NodeId.NamespaceIndex = 2;
        // The text is a temporary that ends with this statement, so it has to be copied into the
        // node id.
        OpcUa_String_AttachCopy(&request.NodesToRead[i].NodeId.Identifier.String,
                                ("Line4.Boiler" + std::to_string(i) + ".Temperature").c_str());
        request.NodesToRead[i].AttributeId = 13;
    }
    OpcUa_MessageContext context;
    OpcUa_MessageContext_Initialize(&context);
    context.NamespaceUris = &OpcUa_ProxyStub_g_NamespaceUris;
    context.KnownTypes = &OpcUa_ProxyStub_g_EncodeableTypes;
    OpcUa_Encoder* encoder = nullptr;
    OpcUa_OutputStream* out = nullptr;
    OpcUa_Handle instance = nullptr;
    Bytes bytes;
    // Each step runs only if the one before it succeeded. On any failure the result stays empty,
    // and the caller's check of the size catches it.
    if (OpcUa_BinaryEncoder_Create(&encoder) == OpcUa_Good &&
        OpcUa_MemoryStream_CreateWriteable(4096, 0, &out) == OpcUa_Good &&
        encoder->Open(encoder, out, &context, &instance) == OpcUa_Good &&
        static_cast<OpcUa_Encoder*>(instance)->WriteMessage(instance, &request, &OpcUa_ReadRequest_EncodeableType) ==
            OpcUa_Good) {
        encoder->Close(encoder, &instance);
        OpcUa_Byte* data = nullptr;
        OpcUa_UInt32 length = 0, position = 0;
        OpcUa_Stream_Close(out);
        // The buffer may be larger than what was written, so the position after the last write
        // gives the message's length.
        if (OpcUa_MemoryStream_GetBuffer(out, &data, &length) == OpcUa_Good &&
            OpcUa_Stream_GetPosition(out, &position) == OpcUa_Good && data != nullptr)
            bytes.assign(data, data + position);
    }
    OpcUa_Stream_Delete(&out);
    OpcUa_Encoder_Delete(&encoder);
    OpcUa_MessageContext_Clear(&context);
    OpcUa_ReadRequest_Clear(&request);
    return bytes;
}

/* The decoder reads a received message from the chunks' own memory: across
 * chunk ends (a text split between two chunks too), past the first chunk
 * slots of the stream, with the stream's position kept, and with a length
 * checked against what the later chunks still hold. */
TEST_F(SecureStreamTest, ADecoderReadsAReceivedMessageAcrossItsChunks)
{
    ChannelPair pair(OpcUa_SecurityPolicy_Basic256Sha256, kSign);
    ASSERT_EQ(pair.status(), OpcUa_Good);
    const Bytes body = encodedReadRequest(300);
    // A signed chunk of 1024 holds 968 body bytes, so this guarantees at least nine chunks and
    // many texts that run over a chunk's end.
    ASSERT_GT(body.size(), 8000u);
    OpcUa_Decoder* decoder = nullptr;
    ASSERT_EQ(OpcUa_BinaryDecoder_Create(&decoder), OpcUa_Good);
    OpcUa_MessageContext context;
    OpcUa_MessageContext_Initialize(&context);
    context.NamespaceUris = &OpcUa_ProxyStub_g_NamespaceUris;
    context.KnownTypes = &OpcUa_ProxyStub_g_EncodeableTypes;
    context.PackTexts = OpcUa_True;  // as the server decodes a request
    struct Case {
        const char* name;
        OpcUa_Int32 count;  // the NodesToRead count the message claims
        bool decodes;
    };
    // The second case changes nothing but the claimed count. 100000 items cannot be in what the
    // message still holds, so the decoder must refuse it rather than read past the last chunk.
    for (const Case& c : {Case{"whole", 300, true}, Case{"count beyond the message", 100000, false}}) {
        SCOPED_TRACE(c.name);
        Bytes sent = body;
        // The count follows the header; find it as the 4 bytes holding 300.
        size_t at = 0;
        while (at + 4 <= sent.size() && getUInt32(sent, at) != 300u) ++at;
        ASSERT_LT(at + 4, sent.size());
        // For the whole message this writes the 300 that is already there, so both cases take the
        // same way.
        putUInt32(sent, at, static_cast<OpcUa_UInt32>(c.count));
        CaptureTransport transport(1024);
        ASSERT_EQ(sendMessage(pair.client, transport, sent, 1), OpcUa_Good);
        ASSERT_GT(transport.chunks.size(), 5u);  // beyond the stream's first slots
        OpcUa_Stream* message = nullptr;
        // The client's sequence numbers run on from the first case to the second. With 0xFFFFFFFF
        // as the last number, the server accepts a run that starts from a small number.
        pair.server->LastReceivedSequenceNumber = 0xFFFFFFFFu;
        for (const Bytes& chunk : transport.chunks) {
            ASSERT_EQ(receiveChunk(pair.server, chunk, &message), OpcUa_Good);
        }
        OpcUa_Handle instance = nullptr;
        ASSERT_EQ(decoder->Open(decoder, message, &context, &instance), OpcUa_Good);
        OpcUa_EncodeableType* type = nullptr;
        OpcUa_Void* decoded = nullptr;
        const OpcUa_StatusCode status =
            static_cast<OpcUa_Decoder*>(instance)->ReadMessage(instance, &type, &decoded);
        // The decoder is closed before any assertion about the result can leave the test, and the
        // decoded object does not depend on it.
        decoder->Close(decoder, &instance);
        if (c.decodes) {
            ASSERT_EQ(status, OpcUa_Good);
            ASSERT_NE(type, nullptr);
            EXPECT_EQ(type->TypeId, OpcUa_ReadRequest_EncodeableType.TypeId);
            const OpcUa_ReadRequest* request = static_cast<const OpcUa_ReadRequest*>(decoded);
            EXPECT_EQ(request->NoOfNodesToRead, 300);
            for (OpcUa_Int32 i = 0; i < request->NoOfNodesToRead; ++i) {
                const OpcUa_NodeId& node = request->NodesToRead[i].NodeId;
                // The identifier is a union, so the string may be read only for a string node id.
                // The loop ends at the first wrong item, since the ones after it would most likely
                // be wrong as well.
                if (node.IdentifierType != OpcUa_IdentifierType_String) {
                    ADD_FAILURE() << "item " << i << " is no string NodeId";
                    break;
                }
                EXPECT_EQ(std::string(OpcUa_String_GetRawString(&node.Identifier.String)),
                          "Line4.Boiler" + std::to_string(i) + ".Temperature");
                EXPECT_EQ(request->NodesToRead[i].AttributeId, 13u);
            }
            OpcUa_UInt32 position = 0;
            ASSERT_EQ(OpcUa_Stream_GetPosition(message, &position), OpcUa_Good);
            // Although the decoder takes the bytes from the chunks directly, it has to move the
            // stream along with it. The position must equal the whole body, and the next read must
            // find the end.
            EXPECT_EQ(position, body.size());
            OpcUa_Byte byte = 0;
            OpcUa_UInt32 one = 1;
            EXPECT_EQ(OpcUa_Stream_Read(message, &byte, &one), OpcUa_BadEndOfStream);
        } else {
            EXPECT_TRUE(OpcUa_IsBad(status));
            // A refused message hands out no partly decoded object, so nothing is left for the
            // caller to free.
            EXPECT_EQ(decoded, nullptr);
        }
        if (decoded != nullptr) OpcUa_EncodeableObject_Delete(type, &decoded);
        OpcUa_Stream_Delete(&message);
    }
    OpcUa_MessageContext_Clear(&context);
    OpcUa_Decoder_Delete(&decoder);
}

} // namespace

}  // namespace securestream_test
