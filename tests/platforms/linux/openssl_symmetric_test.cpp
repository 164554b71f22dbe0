/*
 * Checks the OpenSSL-backed digests, HMACs, AES-CBC, random keys, key derivation and channel key
 * sets against known answers and against the status codes for bad input. Many of the functions
 * work in two steps, which the tests follow: a call without an output buffer reports the length,
 * and a second call with a buffer fills it. The buffers are mostly Bytes owned by the test, while
 * the OpcUa_Key and OpcUa_ByteString values made by keyOver and bytesOver only point into them, so
 * a buffer must outlive its view and must not be resized under it. Buffers are often filled with a
 * marker value first, so that a refused call can be shown to have written nothing.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "crypto_test_support.h"
#include "opcua_p_openssl.h"
#include "opcua_p_openssl_symmetric.h"

namespace openssl_symmetric_test {

using namespace CryptoTest;

namespace {

using DigestFunction = OpcUa_StatusCode (*)(OpcUa_CryptoProvider*, OpcUa_Byte*, OpcUa_UInt32, OpcUa_Byte*);
using HmacFunction = OpcUa_StatusCode (*)(OpcUa_CryptoProvider*, OpcUa_Byte*, OpcUa_UInt32, OpcUa_Key*,
                                          OpcUa_ByteString*);
using AesFunction = OpcUa_StatusCode (*)(OpcUa_CryptoProvider*, OpcUa_Byte*, OpcUa_UInt32, OpcUa_Key*, OpcUa_Byte*,
                                         OpcUa_Byte*, OpcUa_UInt32*);

// Takes the length from strlen, so the terminating NUL is not part of the message: "abc" gives 3
// bytes.
Bytes textBytes(const char* text)
{
    return Bytes(text, text + std::strlen(text));
}

/* FIPS 180 "abc" digests. */
TEST(OpenSslDigest, KnownAnswers)
{
    // The five digest functions share one signature, so a row needs only the function and its
    // expected hex text, and one loop runs them.
    struct Case {
        DigestFunction function;
        const char* expected;
    } cases[] = {
        {OpcUa_P_OpenSSL_SHA1_Generate, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {OpcUa_P_OpenSSL_SHA2_224_Generate, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
        {OpcUa_P_OpenSSL_SHA2_256_Generate, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {OpcUa_P_OpenSSL_SHA2_384_Generate,
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        {OpcUa_P_OpenSSL_SHA2_512_Generate,
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643c"
         "e80e2a9ac94fa54ca49f"},
    };
    Bytes abc = textBytes("abc");
    for (const Case& c : cases) {
        // Two hex characters stand for one byte: SHA-1's 40 characters give a 20-byte buffer,
        // SHA-512's 128 give 64. The functions take no output size, so the buffer must have the
        // full digest length beforehand.
        Bytes out(std::strlen(c.expected) / 2);
        // The provider is null here and the call still succeeds, whereas null data or a null
        // output is refused below.
        ASSERT_EQ(c.function(nullptr, abc.data(), 3, out.data()), OpcUa_Good);
        EXPECT_EQ(toHex(out), c.expected);
        EXPECT_EQ(c.function(nullptr, nullptr, 3, out.data()), OpcUa_BadInvalidArgument);
        EXPECT_EQ(c.function(nullptr, abc.data(), 3, nullptr), OpcUa_BadInvalidArgument);
    }
}

/* RFC 2202 and RFC 4231 test case 2 ("Jefe"). */
TEST(OpenSslHmac, KnownAnswersAndLengthQuery)
{
    // The Generate and Sign forms go through the same checks. HMAC_SHA1_Sign must give the same 20
    // bytes as HMAC_SHA1_Generate, and HMAC_SHA256_Sign the same 32 bytes as
    // HMAC_SHA2_256_Generate.
    struct Case {
        HmacFunction function;
        const char* expected;
    } cases[] = {
        {OpcUa_P_OpenSSL_HMAC_SHA1_Generate, "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {OpcUa_P_OpenSSL_HMAC_SHA2_224_Generate, "a30e01098bc6dbbf45690f3a7e9e6d0f8bbea2a39e6148008fd05e44"},
        {OpcUa_P_OpenSSL_HMAC_SHA2_256_Generate, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {OpcUa_P_OpenSSL_HMAC_SHA2_384_Generate,
         "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab21649"},
        {OpcUa_P_OpenSSL_HMAC_SHA2_512_Generate,
         "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a"
         "6b4b636e070a38bce737"},
        {OpcUa_P_OpenSSL_HMAC_SHA1_Sign, "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {OpcUa_P_OpenSSL_HMAC_SHA256_Sign, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
    };
    Bytes keyBytes = textBytes("Jefe");
    Bytes data = textBytes("what do ya want for nothing?");
    OpcUa_Key key = keyOver(keyBytes);
    for (const Case& c : cases) {
        const OpcUa_Int32 size = static_cast<OpcUa_Int32>(std::strlen(c.expected) / 2);
        // Null Data makes the first call a length query. The length starts at -1, so a correct
        // size afterwards, 20 for SHA-1, must have been written by the call.
        OpcUa_ByteString mac = {-1, nullptr};
        ASSERT_EQ(c.function(nullptr, data.data(), static_cast<OpcUa_UInt32>(data.size()), &key, &mac), OpcUa_Good);
        EXPECT_EQ(mac.Length, size);
        Bytes out(static_cast<size_t>(size));
        // The length from the query stays in place, so the second call sees a buffer of exactly
        // the MAC's size.
        mac.Data = out.data();
        ASSERT_EQ(c.function(nullptr, data.data(), static_cast<OpcUa_UInt32>(data.size()), &key, &mac), OpcUa_Good);
        EXPECT_EQ(toHex(out), c.expected);

        // The struct copy shares the pointer with key. Clearing it in the copy gives a key with a
        // length of 4 but no bytes, and leaves key itself usable for the next row.
        OpcUa_Key noBytes = key;
        noBytes.Key.Data = nullptr;
        // Each of these calls has one wrong argument and otherwise valid ones, so a refusal can be
        // traced to that argument.
        EXPECT_EQ(c.function(nullptr, nullptr, 1, &key, &mac), OpcUa_BadInvalidArgument);
        EXPECT_EQ(c.function(nullptr, data.data(), 1, nullptr, &mac), OpcUa_BadInvalidArgument);
        EXPECT_EQ(c.function(nullptr, data.data(), 1, &noBytes, &mac), OpcUa_BadInvalidArgument);
        EXPECT_EQ(c.function(nullptr, data.data(), 1, &key, nullptr), OpcUa_BadInvalidArgument);
    }
}

// Signs a message, confirms that the signature verifies, then damages one bit at a time and
// expects BadSignatureInvalid. The undamaged check comes first; without it, a verify that refuses
// everything would pass the rest.
TEST(OpenSslHmac, VerifyAcceptsTheSignatureAndRefusesAnyChange)
{
    struct Case {
        HmacFunction sign;
        HmacFunction verify;
        OpcUa_Int32 size;
    } cases[] = {
        {OpcUa_P_OpenSSL_HMAC_SHA1_Sign, OpcUa_P_OpenSSL_HMAC_SHA1_Verify, 20},
        {OpcUa_P_OpenSSL_HMAC_SHA256_Sign, OpcUa_P_OpenSSL_HMAC_SHA256_Verify, 32},
    };
    Bytes keyBytes(32, 0x5A);
    Bytes data = textBytes("a message of some length");
    OpcUa_Key key = keyOver(keyBytes);
    for (const Case& c : cases) {
        Bytes signature(static_cast<size_t>(c.size));
        // mac points into signature, so the bit flips below change what verify reads without
        // building a new view.
        OpcUa_ByteString mac = {c.size, signature.data()};
        ASSERT_EQ(c.sign(nullptr, data.data(), static_cast<OpcUa_UInt32>(data.size()), &key, &mac), OpcUa_Good);
        EXPECT_EQ(c.verify(nullptr, data.data(), static_cast<OpcUa_UInt32>(data.size()), &key, &mac), OpcUa_Good);
        // The first and the last byte are both tried, so a comparison that skips the start or
        // stops short of the full MAC is noticed.
        for (size_t at : {size_t(0), signature.size() - 1}) {
            signature[at] ^= 0x01;
            EXPECT_EQ(c.verify(nullptr, data.data(), static_cast<OpcUa_UInt32>(data.size()), &key, &mac),
                      OpcUa_BadSignatureInvalid);
            // XOR with the same mask restores the byte. Without it the last-byte pass would start
            // from a signature whose first byte is already wrong, and would prove nothing about
            // the last.
            signature[at] ^= 0x01;
        }
        // Now the message changes and the signature is intact. Byte 3 is the first "e" of
        // "message", 0x65, which becomes 0xE5 and is turned back after the check.
        data[3] ^= 0x80;
        EXPECT_EQ(c.verify(nullptr, data.data(), static_cast<OpcUa_UInt32>(data.size()), &key, &mac),
                  OpcUa_BadSignatureInvalid);
        data[3] ^= 0x80;
    }
}

// Keeps malformed calls apart from wrong signatures: a MAC whose length does not fit the hash is
// BadInvalidArgument, not BadSignatureInvalid.
TEST(OpenSslHmac, VerifyRefusesSignaturesOfTheWrongSizeAndMissingParts)
{
    Bytes keyBytes(20, 0x0B);
    OpcUa_Key key = keyOver(keyBytes);
    Bytes data = textBytes("Hi There");
    Bytes big(32);
    OpcUa_ByteString bigMac = {32, big.data()};
    Bytes small(20);
    OpcUa_ByteString smallMac = {20, small.data()};
    const OpcUa_UInt32 n = static_cast<OpcUa_UInt32>(data.size());
    // Both directions of a size mismatch: 32 bytes offered to SHA-1, which makes 20, then 20 bytes
    // offered to SHA-256, which makes 32.
    EXPECT_EQ(OpcUa_P_OpenSSL_HMAC_SHA1_Verify(nullptr, data.data(), n, &key, &bigMac), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_P_OpenSSL_HMAC_SHA256_Verify(nullptr, data.data(), n, &key, &smallMac), OpcUa_BadInvalidArgument);
    // The SHA-1 verify refuses empty data, while the SHA-256 verify further down accepts it, so
    // the two cannot be swapped for empty input.
    EXPECT_EQ(OpcUa_P_OpenSSL_HMAC_SHA1_Verify(nullptr, data.data(), 0, &key, &smallMac), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_P_OpenSSL_HMAC_SHA1_Verify(nullptr, data.data(), n, nullptr, &smallMac), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_P_OpenSSL_HMAC_SHA256_Verify(nullptr, data.data(), n, &key, nullptr), OpcUa_BadInvalidArgument);
    // The length is right for SHA-1, so it is the missing pointer that is refused here.
    OpcUa_ByteString noBytes = {20, nullptr};
    EXPECT_EQ(OpcUa_P_OpenSSL_HMAC_SHA1_Verify(nullptr, data.data(), n, &key, &noBytes), OpcUa_BadInvalidArgument);

    /* HMAC-SHA256 verifies empty data and an empty key like any other. */
    OpcUa_ByteString mac = {32, big.data()};
    // The data pointer is valid and only the length is 0. The result goes into big, which the
    // verify on the next line reads back through the same mac.
    ASSERT_EQ(OpcUa_P_OpenSSL_HMAC_SHA256_Sign(nullptr, data.data(), 0, &key, &mac), OpcUa_Good);
    EXPECT_EQ(OpcUa_P_OpenSSL_HMAC_SHA256_Verify(nullptr, data.data(), 0, &key, &mac), OpcUa_Good);
    // Only the length becomes 0. The pointer still leads to the 20 key bytes, so this is an empty
    // key rather than a missing one.
    OpcUa_Key emptyKey = key;
    emptyKey.Key.Length = 0;
    ASSERT_EQ(OpcUa_P_OpenSSL_HMAC_SHA256_Sign(nullptr, data.data(), n, &emptyKey, &mac), OpcUa_Good);
    // Sign and verify would also agree if both wrongly used the 20 bytes behind the pointer. The
    // fixed value shows that the key really counted as empty.
    EXPECT_EQ(toHex(big), "e48411262715c8370cd5e7bf8e82bef53bd53712d007f3429351843b77c7bb9b");
    EXPECT_EQ(OpcUa_P_OpenSSL_HMAC_SHA256_Verify(nullptr, data.data(), n, &emptyKey, &mac), OpcUa_Good);
    // The SHA-1 verify refuses the same empty key that SHA-256 has just accepted.
    EXPECT_EQ(OpcUa_P_OpenSSL_HMAC_SHA1_Verify(nullptr, data.data(), n, &emptyKey, &smallMac),
              OpcUa_BadInvalidArgument);
}

/* NIST SP 800-38A F.2.1, F.2.3 and F.2.5. */
const char* const kAesPlain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17a"
    "d2b417be66c3710";
// The initialization vector for the rows below: 32 hex characters, which is one 16-byte AES block.
const char* const kAesVector = "000102030405060708090a0b0c0d0e0f";

// Pairs an encrypt and a decrypt function with a key and the ciphertext expected for kAesPlain.
// The key's hex length decides the AES variant: 32 characters are AES-128, 48 are AES-192 and 64
// are AES-256.
struct AesCase {
    AesFunction encrypt;
    AesFunction decrypt;
    const char* key;
    const char* cipher;
};

// The first three rows give the general CBC functions a 16, 24 and 32-byte key. The last two run
// the fixed-size functions with the keys of the first and third rows and must give the same
// ciphertext.
const AesCase kAesCases[] = {
    {OpcUa_P_OpenSSL_AES_CBC_Encrypt, OpcUa_P_OpenSSL_AES_CBC_Decrypt, "2b7e151628aed2a6abf7158809cf4f3c",
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b273bed6b8e3c1743b7116e69e222295163ff1caa1681fac0"
     "9120eca307586e1a7"},
    {OpcUa_P_OpenSSL_AES_CBC_Encrypt, OpcUa_P_OpenSSL_AES_CBC_Decrypt,
     "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
     "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a571b242012fb7ae07fa9baac3df102e008b0e2798859888"
     "1d920a9e64f5615cd"},
    {OpcUa_P_OpenSSL_AES_CBC_Encrypt, OpcUa_P_OpenSSL_AES_CBC_Decrypt,
     "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d39f23369a9d9bacfa530e26304231461b2eb05e2c39be9f"
     "cda6c19078c6a9d1b"},
    {OpcUa_P_OpenSSL_AES_128_CBC_Encrypt, OpcUa_P_OpenSSL_AES_128_CBC_Decrypt, "2b7e151628aed2a6abf7158809cf4f3c",
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b273bed6b8e3c1743b7116e69e222295163ff1caa1681fac0"
     "9120eca307586e1a7"},
    {OpcUa_P_OpenSSL_AES_256_CBC_Encrypt, OpcUa_P_OpenSSL_AES_256_CBC_Decrypt,
     "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d39f23369a9d9bacfa530e26304231461b2eb05e2c39be9f"
     "cda6c19078c6a9d1b"},
};

// For each row, asks for the length, encrypts, then decrypts the result over itself and compares
// with the plaintext. The vector is compared after both directions.
TEST(OpenSslAesCbc, KnownAnswersBothWaysWithTheVectorUnchanged)
{
    for (const AesCase& c : kAesCases) {
        SCOPED_TRACE(c.key);
        Bytes keyBytes = fromHex(c.key);
        OpcUa_Key key = keyOver(keyBytes);
        Bytes vector = fromHex(kAesVector);
        Bytes plain = fromHex(kAesPlain);
        Bytes cipher(plain.size());
        OpcUa_UInt32 length = 0;
        // The null output asks for the length. Four full blocks, 64 bytes, go in and 64 come out:
        // no padding block is added.
        ASSERT_EQ(c.encrypt(nullptr, plain.data(), 64, &key, vector.data(), nullptr, &length), OpcUa_Good);
        EXPECT_EQ(length, 64u);
        ASSERT_EQ(c.encrypt(nullptr, plain.data(), 64, &key, vector.data(), cipher.data(), &length), OpcUa_Good);
        EXPECT_EQ(toHex(cipher), c.cipher);
        // CBC mixes the vector into the first block, and the decryption below passes the same
        // buffer. If encryption left its last cipher block in it, the first 16 decrypted bytes
        // would be wrong.
        EXPECT_EQ(toHex(vector), kAesVector);

        /* Decrypted in place. */
        ASSERT_EQ(c.decrypt(nullptr, cipher.data(), 64, &key, vector.data(), cipher.data(), &length), OpcUa_Good);
        EXPECT_EQ(length, 64u);
        // Input and output are the same buffer here. CBC needs each cipher block again for the
        // plaintext block after it, so the block must be kept before it is overwritten.
        EXPECT_EQ(toHex(cipher), kAesPlain);
        EXPECT_EQ(toHex(vector), kAesVector);
    }
}

TEST(OpenSslAesCbc, RefusesPartialBlocksWrongKeysAndMissingArguments)
{
    // 16 and 32 bytes are AES key sizes and 20 is not. The 32-byte key is also the wrong one for
    // the AES-128 function, as the 16-byte key is for AES-256.
    Bytes key16(16, 1), key20(20, 1), key32(32, 1);
    OpcUa_Key k16 = keyOver(key16), k20 = keyOver(key20), k32 = keyOver(key32);
    // out carries 0xEE so that the comparison at the end can tell whether anything was written to
    // it.
    Bytes vector(16, 0), in(32, 7), out(32, 0xEE);
    // Starts at 99 so that the 0 expected for empty input must come from that call.
    OpcUa_UInt32 length = 99;

    // 17 and 15 bytes are one above and one below a full 16-byte block. Both are refused, since
    // nothing pads a partial block.
    EXPECT_EQ(OpcUa_P_OpenSSL_AES_CBC_Encrypt(nullptr, in.data(), 17, &k16, vector.data(), out.data(), &length),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_P_OpenSSL_AES_CBC_Decrypt(nullptr, in.data(), 15, &k16, vector.data(), out.data(), &length),
              OpcUa_BadInvalidArgument);
    // A wrong key size is reported as Bad, unlike the partial blocks above and the null arguments
    // below, which are BadInvalidArgument.
    EXPECT_EQ(OpcUa_P_OpenSSL_AES_CBC_Encrypt(nullptr, in.data(), 16, &k20, vector.data(), out.data(), &length),
              OpcUa_Bad);
    EXPECT_EQ(OpcUa_P_OpenSSL_AES_128_CBC_Encrypt(nullptr, in.data(), 16, &k32, vector.data(), out.data(), &length),
              OpcUa_Bad);
    EXPECT_EQ(OpcUa_P_OpenSSL_AES_256_CBC_Decrypt(nullptr, in.data(), 16, &k16, vector.data(), out.data(), &length),
              OpcUa_Bad);
    EXPECT_EQ(OpcUa_P_OpenSSL_AES_CBC_Encrypt(nullptr, nullptr, 16, &k16, vector.data(), out.data(), &length),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_P_OpenSSL_AES_CBC_Encrypt(nullptr, in.data(), 16, nullptr, vector.data(), out.data(), &length),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_P_OpenSSL_AES_128_CBC_Encrypt(nullptr, in.data(), 16, nullptr, vector.data(), out.data(), &length),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_P_OpenSSL_AES_CBC_Encrypt(nullptr, in.data(), 16, &k16, nullptr, out.data(), &length),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_P_OpenSSL_AES_CBC_Encrypt(nullptr, in.data(), 16, &k16, vector.data(), out.data(), nullptr),
              OpcUa_BadInvalidArgument);

    /* No input: Good, length 0, nothing written. */
    ASSERT_EQ(OpcUa_P_OpenSSL_AES_CBC_Encrypt(nullptr, in.data(), 0, &k16, vector.data(), out.data(), &length),
              OpcUa_Good);
    EXPECT_EQ(length, 0u);
    // The refused calls above were given the same buffer, so this comparison also shows that none
    // of them wrote to it.
    EXPECT_EQ(out, Bytes(32, 0xEE));
}

// Covers the length rules of key generation: -1 takes the policy's length, 1024 bytes is accepted
// and 1025 is not.
TEST(OpenSslRandomKey, LengthLimitsPolicyDefaultAndFreshBytes)
{
    Provider basic256Sha256(OpcUa_SecurityPolicy_Basic256Sha256);
    Provider none(OpcUa_SecurityPolicy_None);
    OpcUa_Key key;
    OpcUa_Key_Initialize(&key);

    // key has no buffer yet, so this is a length query, and -1 stands for the policy's own length,
    // 32 bytes for Basic256Sha256.
    ASSERT_EQ(OpcUa_P_OpenSSL_Random_Key_Generate(basic256Sha256.get(), -1, &key), OpcUa_Good);
    EXPECT_EQ(key.Key.Length, 32);
    // The type is set even by a length query. The key derivation tested further down differs:
    // there a query leaves the type at 0.
    EXPECT_EQ(key.Type, OpcUa_Crypto_KeyType_Symmetric);
    // The None policy offers no key length that -1 could stand for, so the request is refused.
    EXPECT_EQ(OpcUa_P_OpenSSL_Random_Key_Generate(none.get(), -1, &key), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_P_OpenSSL_Random_Key_Generate(basic256Sha256.get(), 1025, &key), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_P_OpenSSL_Random_Key_Generate(nullptr, 16, &key), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_P_OpenSSL_Random_Key_Generate(basic256Sha256.get(), 16, nullptr), OpcUa_BadInvalidArgument);

    // Both buffers start as zeros. A generator that reported success without writing would fail
    // both the comparison with zeros and the one between the buffers.
    Bytes first(1024, 0), second(1024, 0);
    OpcUa_Key a = keyOver(first), b = keyOver(second);
    ASSERT_EQ(OpcUa_P_OpenSSL_Random_Key_Generate(basic256Sha256.get(), 1024, &a), OpcUa_Good);
    ASSERT_EQ(OpcUa_P_OpenSSL_Random_Key_Generate(basic256Sha256.get(), 1024, &b), OpcUa_Good);
    EXPECT_EQ(a.Key.Length, 1024);
    EXPECT_NE(first, Bytes(1024, 0));
    EXPECT_NE(first, second);
}

TEST(OpenSslRandomKey, KeyLengthIsTheCapacityOfTheBuffer)
{
    Provider provider(OpcUa_SecurityPolicy_Basic256);
    /* 16 bytes declared inside a larger block: the policy's 32 must not be
     * written past the declared capacity */
    Bytes block(40, 0xCC);
    // keyOver declares the full 40 bytes. Cutting the length to 16 leaves 24 bytes that belong to
    // the block but not to the key, where an overrun shows up without damaging other memory.
    OpcUa_Key small = keyOver(block);
    small.Key.Length = 16;
    // A type that a successful call would replace, so it too shows that the refused call changed
    // nothing.
    small.Type = OpcUa_Crypto_KeyType_Invalid;
    // -1 stands for 32 bytes under this policy, more than the 16 declared, so the call is refused.
    // Bytes, length and type must all stay as they were.
    EXPECT_EQ(OpcUa_P_OpenSSL_Random_Key_Generate(provider.get(), -1, &small), OpcUa_BadOutOfRange);
    EXPECT_EQ(block, Bytes(40, 0xCC));
    EXPECT_EQ(small.Key.Length, 16);
    EXPECT_EQ(small.Type, OpcUa_Crypto_KeyType_Invalid);
    small.Key.Length = -1; /* a negative capacity holds nothing */
    EXPECT_EQ(OpcUa_P_OpenSSL_Random_Key_Generate(provider.get(), 4, &small), OpcUa_BadOutOfRange);
    EXPECT_EQ(block, Bytes(40, 0xCC));

    /* a larger buffer takes the key; the length becomes the key's */
    OpcUa_Key large = keyOver(block);
    // The declared 40 bytes are enough for 32, and the length shrinks from 40 to 32 to describe
    // the key rather than the buffer.
    ASSERT_EQ(OpcUa_P_OpenSSL_Random_Key_Generate(provider.get(), -1, &large), OpcUa_Good);
    EXPECT_EQ(large.Key.Length, 32);
    EXPECT_EQ(large.Type, OpcUa_Crypto_KeyType_Symmetric);
    // The 8 bytes after the 32-byte key still hold the marker, so the larger capacity was not
    // filled up.
    EXPECT_EQ(Bytes(block.begin() + 32, block.end()), Bytes(8, 0xCC));
}

TEST(OpenSslRandomKey, GeneratorFailureIsReported)
{
    Provider provider(OpcUa_SecurityPolicy_Basic128Rsa15);
    // The buffer starts as 0x77, so the zeros found after the failure were put there by the
    // failing call.
    Bytes bytes(16, 0x77);
    OpcUa_Key key = keyOver(bytes);
    {
        // The generator fails as long as this object lives. The inner braces end its life before
        // the last call, which must succeed again.
        FailingRandom failing;
        EXPECT_EQ(OpcUa_P_OpenSSL_Random_Key_Generate(provider.get(), 16, &key), OpcUa_Bad);
    }
    EXPECT_EQ(bytes, Bytes(16, 0)); /* no stale bytes are left to be mistaken for a key */
    EXPECT_EQ(OpcUa_P_OpenSSL_Random_Key_Generate(provider.get(), 16, &key), OpcUa_Good);
}

/* The process's one generator serves threads drawing at once and a forked
 * child (which must not repeat its parent's bytes), and requests larger than
 * one piece of the generator's. */
TEST(OpenSslSharedRandom, ThreadsAForkedChildAndLargeRequestsGetFreshBytes)
{
    // A null buffer is refused for 1 byte but accepted for 0, since no bytes need no buffer.
    EXPECT_EQ(OpcUa_P_OpenSSL_RandomBytes(nullptr, 1), OpcUa_False);
    EXPECT_EQ(OpcUa_P_OpenSSL_RandomBytes(nullptr, 0), OpcUa_True);

    constexpr int kThreads = 8, kDraws = 64;
    // The 512 slots exist before the first thread starts. The vector is never resized while
    // threads hold pointers into it, and no two threads write to the same slot, so no lock is
    // needed.
    std::vector<Bytes> drawn(kThreads * kDraws, Bytes(32, 0));
    std::vector<std::thread> threads;
    std::atomic<int> failed{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kDraws; ++i) {
                // Thread t owns slots t * 64 to t * 64 + 63, so thread 2 fills 128 to 191. A
                // failed draw adds 1 to the shared atomic count.
                failed += OpcUa_P_OpenSSL_RandomBytes(drawn[t * kDraws + i].data(), 32) ? 0 : 1;
            }
        });
    }
    for (std::thread& thread : threads) {
        // The slots are read only after the joins, when no thread can still be writing to them.
        thread.join();
    }
    EXPECT_EQ(failed.load(), 0);
    // A set keeps equal values once, so two identical 32-byte draws would leave fewer than 512
    // entries.
    std::set<Bytes> distinct(drawn.begin(), drawn.end());
    EXPECT_EQ(distinct.size(), drawn.size()) << "no two draws alike";

    /* larger than a piece: every piece fresh */
    Bytes large(10000, 0);
    ASSERT_EQ(OpcUa_P_OpenSSL_RandomBytes(large.data(), static_cast<OpcUa_UInt32>(large.size())), OpcUa_True);
    // Compares two neighbouring stretches of 4096 bytes, so a large request filled by repeating
    // one block would be noticed.
    EXPECT_NE(Bytes(large.begin(), large.begin() + 4096), Bytes(large.begin() + 4096, large.begin() + 8192));
    EXPECT_NE(Bytes(large.end() - 32, large.end()), Bytes(32, 0)) << "the last piece is filled too";

    int pipeEnds[2];
    // The pipe is made before the fork so that both processes hold its ends and the child can send
    // its bytes back.
    ASSERT_EQ(pipe(pipeEnds), 0);
    // fork copies the parent's memory, including the state of a generator that has already been
    // used, and this is where parent and child could go on with the same bytes. The threads above
    // are joined by now, so none of them can be holding a lock at the moment of the copy.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Bytes mine(32, 0);
        const bool ok = OpcUa_P_OpenSSL_RandomBytes(mine.data(), 32) == OpcUa_True;
        const ssize_t written = ok ? write(pipeEnds[1], mine.data(), mine.size()) : 0;
        // _exit ends the child at once, without going back into the test runner and without
        // flushing output buffers copied from the parent. The exit code says whether all 32 bytes
        // were sent.
        _exit(written == 32 ? 0 : 1);
    }
    Bytes parent(32, 0), fromChild(32, 0);
    ASSERT_EQ(OpcUa_P_OpenSSL_RandomBytes(parent.data(), 32), OpcUa_True);
    // The parent closes its own write end before reading. If the child died without writing, read
    // would then return 0 instead of waiting for ever on a pipe that still has a writer.
    close(pipeEnds[1]);
    ASSERT_EQ(read(pipeEnds[0], fromChild.data(), fromChild.size()), 32);
    close(pipeEnds[0]);
    int status = 0;
    // Collects the child so that no zombie process remains, and fetches the exit code checked
    // next.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(fromChild, parent) << "a forked child draws other bytes than its parent";
}

// One record of the fixture file. Secret and seed are decoded to bytes for the calls, while output
// stays as hex so that it can be compared with toHex directly.
struct PshaVector {
    std::string digest;
    Bytes secret;
    Bytes seed;
    OpcUa_Int32 length;
    std::string output;
};

// Reads records of five fields separated by white space. Reading stops at the first record that
// does not parse, and the caller's check for five vectors catches a list that ended early.
std::vector<PshaVector> pshaVectors()
{
    std::vector<PshaVector> vectors;
    std::istringstream lines(readFixtureText("psha_vectors.txt"));
    std::string digest, secret, seed, output;
    OpcUa_Int32 length = 0;
    while (lines >> digest >> secret >> seed >> length >> output) {
        vectors.push_back({digest, fromHex(secret), fromHex(seed), length, output});
    }
    return vectors;
}

/* Vectors made by the openssl command line's TLS1-PRF with an empty label. */
TEST(OpenSslKeyDerivation, MatchesTheIndependentPrfVectors)
{
    Provider sha1Policy(OpcUa_SecurityPolicy_Basic256);
    Provider sha256Policy(OpcUa_SecurityPolicy_Basic256Sha256);
    const std::vector<PshaVector> vectors = pshaVectors();
    ASSERT_EQ(vectors.size(), 5u);
    // Copies the vector, because the list is const and the views and contexts below are built from
    // mutable buffers.
    for (PshaVector v : vectors) {
        SCOPED_TRACE(v.digest + " " + std::to_string(v.length));
        const bool sha1 = v.digest == "SHA1";
        // The digest is chosen through the policy: Basic256 derives with SHA-1 and Basic256Sha256
        // with SHA-256. A digest name other than "SHA1" takes the SHA-256 path.
        OpcUa_CryptoProvider* provider = sha1 ? sha1Policy.get() : sha256Policy.get();
        Bytes out(static_cast<size_t>(v.length), 0);
        // The type starts at 0, so the symmetric type expected below must have been set by the
        // derivation.
        OpcUa_Key key = keyOver(out, 0);
        ASSERT_EQ(provider->DeriveKey(provider, bytesOver(v.secret), bytesOver(v.seed), v.length, &key), OpcUa_Good);
        EXPECT_EQ(key.Type, OpcUa_Crypto_KeyType_Symmetric);
        EXPECT_EQ(toHex(out), v.output);

        /* The state functions give the same stream block by block. */
        Bytes block(sha1 ? 20 : 32);
        std::string stream;
        if (sha1) {
            OpcUa_P_OpenSSL_PSHA1_Ctx* context = OpcUa_P_OpenSSL_PSHA1_Context_Create(
                v.secret.data(), static_cast<OpcUa_UInt32>(v.secret.size()), v.seed.data(),
                static_cast<OpcUa_UInt32>(v.seed.size()));
            ASSERT_NE(context, nullptr);
            // Two blocks are enough to show that the context moves on from one call to the next:
            // 40 bytes for SHA-1, 64 for SHA-256. Each call overwrites block, so its hex is
            // appended first.
            for (int i = 0; i < 2; ++i) {
                ASSERT_EQ(OpcUa_P_OpenSSL_PSHA1_Hash_Generate(context, block.data()), OpcUa_Good);
                stream += toHex(block);
            }
            // The caller owns the context and gives it back through the platform's own free
            // function.
            OpcUa_P_Memory_Free(context);
        } else {
            OpcUa_P_OpenSSL_PSHA256_Ctx* context = OpcUa_P_OpenSSL_PSHA256_Context_Create(
                v.secret.data(), static_cast<OpcUa_UInt32>(v.secret.size()), v.seed.data(),
                static_cast<OpcUa_UInt32>(v.seed.size()));
            ASSERT_NE(context, nullptr);
            for (int i = 0; i < 2; ++i) {
                ASSERT_EQ(OpcUa_P_OpenSSL_PSHA256_Hash_Generate(context, block.data()), OpcUa_Good);
                stream += toHex(block);
            }
            OpcUa_P_Memory_Free(context);
        }
        // Compares only the beginning of the expected output, 80 hex characters for SHA-1 or 128
        // for SHA-256. A vector must therefore be at least two blocks long, or this comparison
        // fails.
        EXPECT_EQ(stream, v.output.substr(0, stream.size()));
    }
}

// Covers the limits of key derivation: the default length, the upper bound, missing input, and
// buffers that are too small, negative or not needed.
TEST(OpenSslKeyDerivation, LimitsLengthQueryAndCapacity)
{
    Provider provider(OpcUa_SecurityPolicy_Basic128Rsa15);
    Provider none(OpcUa_SecurityPolicy_None);
    Bytes secret(16, 1), seed(16, 2);
    OpcUa_ByteString s = bytesOver(secret), d = bytesOver(seed);
    OpcUa_Key query;
    OpcUa_Key_Initialize(&query);

    // query has no buffer, so only the length is reported: 16 bytes for Basic128Rsa15.
    ASSERT_EQ(OpcUa_P_OpenSSL_Random_Key_Derive(provider.get(), s, d, -1, &query), OpcUa_Good);
    EXPECT_EQ(query.Key.Length, 16);
    EXPECT_EQ(query.Type, 0u); /* a length query sets no type */
    // query still has no buffer, so the upper limit applies to length queries as well.
    EXPECT_EQ(OpcUa_P_OpenSSL_Random_Key_Derive(provider.get(), s, d, 513, &query), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_P_OpenSSL_Random_Key_PSHA256_Derive(none.get(), s, d, -1, &query), OpcUa_BadInvalidArgument);
    OpcUa_ByteString noBytes = {16, nullptr};
    EXPECT_EQ(OpcUa_P_OpenSSL_Random_Key_Derive(provider.get(), noBytes, d, 16, &query), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_P_OpenSSL_Random_Key_Derive(provider.get(), s, noBytes, 16, &query), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_P_OpenSSL_Random_Key_Derive(nullptr, s, d, 16, &query), OpcUa_BadInvalidArgument);

    Bytes out(8, 0xCC);
    // Eight bytes are declared for a 16-byte key. The call is refused as a whole: the buffer keeps
    // its marker and does not receive the first half.
    OpcUa_Key small = keyOver(out, 0);
    EXPECT_EQ(OpcUa_P_OpenSSL_Random_Key_Derive(provider.get(), s, d, 16, &small), OpcUa_BadOutOfRange);
    EXPECT_EQ(out, Bytes(8, 0xCC));
    small.Key.Length = -1; /* a negative capacity holds nothing */
    EXPECT_EQ(OpcUa_P_OpenSSL_Random_Key_Derive(provider.get(), s, d, 4, &small), OpcUa_BadOutOfRange);

    OpcUa_Key empty = keyOver(out, 0);
    // A derivation of 0 bytes succeeds and sets the type, yet leaves the buffer alone.
    ASSERT_EQ(OpcUa_P_OpenSSL_Random_Key_Derive(provider.get(), s, d, 0, &empty), OpcUa_Good);
    EXPECT_EQ(empty.Type, OpcUa_Crypto_KeyType_Symmetric);
    EXPECT_EQ(out, Bytes(8, 0xCC));

    // A context cannot be made without a secret, and the null it returns is refused by the block
    // function on the next line.
    EXPECT_EQ(OpcUa_P_OpenSSL_PSHA1_Context_Create(nullptr, 0, seed.data(), 16), nullptr);
    EXPECT_EQ(OpcUa_P_OpenSSL_PSHA256_Hash_Generate(nullptr, out.data()), OpcUa_BadInvalidArgument);
}

/* A key set whose keys live in platform memory, freed at scope end. */
struct Keyset {
    OpcUa_SecurityKeyset value;
    // Leaves the three keys without memory, the state in which the channel derivation only reports
    // lengths.
    Keyset() { OpcUa_SecurityKeyset_Initialize(&value); }
    // Runs the default constructor first, so the whole struct is initialized before allocate sets
    // the lengths and pointers.
    Keyset(OpcUa_Int32 signing, OpcUa_Int32 encryption, OpcUa_Int32 vector) : Keyset()
    {
        allocate(value.SigningKey, signing);
        allocate(value.EncryptionKey, encryption);
        allocate(value.InitializationVector, vector);
    }
    // Also runs after a failed derivation has cleared the keys, so a key may be cleared twice in
    // its life.
    ~Keyset()
    {
        OpcUa_P_Key_Clear(&value.SigningKey);
        OpcUa_P_Key_Clear(&value.EncryptionKey);
        OpcUa_P_Key_Clear(&value.InitializationVector);
    }
    // Stores the length as given but allocates at least one byte. A length of 0 or -1 thus still
    // comes with a non-null pointer, and the derivation has to judge the length instead of taking
    // the key for a length query.
    static void allocate(OpcUa_Key& key, OpcUa_Int32 length)
    {
        key.Key.Length = length;
        const size_t size = static_cast<size_t>(length > 0 ? length : 1);
        key.Key.Data = static_cast<OpcUa_Byte*>(OpcUa_P_Memory_Alloc(static_cast<OpcUa_UInt32>(size)));
        memset(key.Key.Data, 0x5A, size);  // a known content, so "left untouched" can be compared
    }
    // Needs a key with memory and a length of 0 or more, since a length of -1 would put the end of
    // the range before its start.
    static Bytes bytes(const OpcUa_Key& key) { return Bytes(key.Key.Data, key.Key.Data + key.Key.Length); }
    // Joins the keys in the order signing key, encryption key, vector. That is the order in which
    // one derived stream is cut up, so the text can be compared with derive directly.
    std::string all() const
    {
        return toHex(bytes(value.SigningKey)) + toHex(bytes(value.EncryptionKey)) +
               toHex(bytes(value.InitializationVector));
    }
};

// Gives the reference for the key sets: the whole stream from one DeriveKey call. It uses EXPECT
// because an ASSERT can only stand in a function that returns void.
std::string derive(OpcUa_CryptoProvider* provider, Bytes& secret, Bytes& seed, OpcUa_Int32 length)
{
    Bytes out(static_cast<size_t>(length));
    OpcUa_Key key = keyOver(out, 0);
    EXPECT_EQ(provider->DeriveKey(provider, bytesOver(secret), bytesOver(seed), length, &key), OpcUa_Good);
    return toHex(out);
}

TEST(OpenSslChannelKeysets, LengthsFirstThenOneDerivationSplitPerDirection)
{
    struct Case {
        const char* uri;
        OpcUa_Int32 signing, encryption;
    } cases[] = {
        {OpcUa_SecurityPolicy_Basic128Rsa15, 16, 16},
        {OpcUa_SecurityPolicy_Basic256, 24, 32},
        {OpcUa_SecurityPolicy_Basic256Sha256, 32, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        Provider provider(c.uri);
        // The two nonces differ throughout, and each gets one odd byte at an end, so mixed-up or
        // shortened nonces would give other keys.
        Bytes clientNonce(32, 0x11), serverNonce(32, 0x22);
        clientNonce[0] = 1;
        serverNonce[31] = 2;

        Keyset client, server;
        // The sets have no memory yet and the length is -1, so this call fills in only the lengths
        // set by the policy.
        ASSERT_EQ(OpcUa_P_OpenSSL_DeriveChannelKeysets(provider.get(), bytesOver(clientNonce), bytesOver(serverNonce),
                                                       -1, &client.value, &server.value),
                  OpcUa_Good);
        for (const Keyset* set : {&client, &server}) {
            EXPECT_EQ(set->value.SigningKey.Key.Length, c.signing);
            EXPECT_EQ(set->value.EncryptionKey.Key.Length, c.encryption);
            EXPECT_EQ(set->value.InitializationVector.Key.Length, 16);
        }

        // Allocated with the lengths the query has just reported, as a caller would do before the
        // second call.
        Keyset clientKeys(c.signing, c.encryption, 16), serverKeys(c.signing, c.encryption, 16);
        ASSERT_EQ(OpcUa_P_OpenSSL_DeriveChannelKeysets(provider.get(), bytesOver(clientNonce), bytesOver(serverNonce),
                                                       -1, &clientKeys.value, &serverKeys.value),
                  OpcUa_Good);
        // For Basic256 this is 24 + 32 + 16 = 72 bytes for one direction.
        const OpcUa_Int32 total = c.signing + c.encryption + 16;
        // The client's keys use the server's nonce as secret and the client's as seed, and the
        // server's keys the reverse. The match also shows that the three keys are consecutive
        // parts of one stream and not three derivations that each start from the beginning.
        EXPECT_EQ(clientKeys.all(), derive(provider.get(), serverNonce, clientNonce, total));
        EXPECT_EQ(serverKeys.all(), derive(provider.get(), clientNonce, serverNonce, total));
    }
}

TEST(OpenSslChannelKeysets, FailuresClearTheWholeKeyset)
{
    Provider provider(OpcUa_SecurityPolicy_Basic256);
    Provider none(OpcUa_SecurityPolicy_None);
    Bytes nonce(32, 3);
    OpcUa_ByteString n = bytesOver(nonce);

    // The keys have memory but ask for 0 bytes in total. This is refused, and the set is reset to
    // null pointers and lengths of -1.
    Keyset zero(0, 0, 0);
    EXPECT_EQ(OpcUa_P_OpenSSL_DeriveChannelKeyset(provider.get(), n, n, &zero.value), OpcUa_BadUnexpectedError);
    EXPECT_EQ(zero.value.SigningKey.Key.Data, nullptr);
    EXPECT_EQ(zero.value.InitializationVector.Key.Length, -1);

    // One negative length spoils the whole set: the signing key, valid on its own, is cleared as
    // well.
    Keyset negative(24, -1, 16);
    EXPECT_EQ(OpcUa_P_OpenSSL_DeriveChannelKeyset(provider.get(), n, n, &negative.value), OpcUa_BadInvalidArgument);
    EXPECT_EQ(negative.value.SigningKey.Key.Data, nullptr);

    // 500 + 32 + 16 is 548 bytes for one derivation, and a single key of 513 is already refused.
    Keyset tooLong(500, 32, 16);
    EXPECT_EQ(OpcUa_P_OpenSSL_DeriveChannelKeyset(provider.get(), n, n, &tooLong.value), OpcUa_BadInvalidArgument);
    EXPECT_EQ(tooLong.value.EncryptionKey.Key.Data, nullptr);

    // These sizes work with other policies, so it is the None policy that is refused here.
    Keyset noSecurity(24, 32, 16);
    EXPECT_EQ(OpcUa_P_OpenSSL_DeriveChannelKeyset(none.get(), n, n, &noSecurity.value), OpcUa_BadNotSupported);
    EXPECT_EQ(noSecurity.value.InitializationVector.Key.Data, nullptr);

    /* The first failing direction leaves the second untouched. */
    Keyset first(0, 0, 0), second(24, 32, 16);
    // A copy of the 72 marker bytes written by allocate, taken before the call so that any change
    // to the second set is seen.
    const std::string before = second.all();
    EXPECT_EQ(OpcUa_P_OpenSSL_DeriveChannelKeysets(provider.get(), n, n, -1, &first.value, &second.value),
              OpcUa_BadUnexpectedError);
    EXPECT_EQ(second.all(), before);

    OpcUa_ByteString missing = {32, nullptr};
    // The missing secret has a plausible length of 32, so the null pointer itself must be noticed.
    EXPECT_EQ(OpcUa_P_OpenSSL_DeriveChannelKeysets(provider.get(), missing, n, -1, &first.value, &second.value),
              OpcUa_BadInvalidArgument);
}

}  // namespace

}  // namespace openssl_symmetric_test
