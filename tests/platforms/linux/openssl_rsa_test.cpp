/*
 * Checks the RSA functions of the OpenSSL platform layer: block-wise encryption and decryption,
 * signatures, key length limits, key generation and the cache of decoded private keys. Most tests
 * take a key pair from rsaKeyPair, fill buffers with pattern and call the functions by pointer, so
 * that one table row stands for one padding, digest or policy. Output sizes come from a first call
 * without an output buffer, and the encrypt helper holds both calls to the same length. The key
 * cache is shared by the whole process, so its test empties it before each row, counts decodings
 * as a difference and sets the default limits at the end. The last test exchanges files with the
 * openssl command line and leaves out the rows that the installed OpenSSL cannot serve.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "crypto_test_support.h"
#include "openssl_capabilities.h"
#include "opcua_p_openssl_internal.h"
#include "opcua_p_openssl_rsa.h"
#include "opcua_p_openssl_x509.h"

namespace openssl_rsa_test {

using namespace CryptoTest;

namespace {

using CipherFunction = OpcUa_StatusCode (*)(OpcUa_CryptoProvider*, OpcUa_Byte*, OpcUa_UInt32, OpcUa_Key*,
                                            OpcUa_Byte*, OpcUa_UInt32*);

// Expected in an output length or bit count after most refusals. It is distinct from 0, which is a
// valid answer for decrypting nothing. A missing key or missing input leaves the output as it was
// instead; CipherArgumentErrors tells the two apart.
constexpr OpcUa_UInt32 kFailed = 0xFFFFFFFFu;

// Gives repeatable bytes 3, 10, 17 and so on. As 7 is odd, the values repeat only after 256 bytes,
// so neighbouring cipher blocks of 214 or 245 bytes hold different data and a swapped or repeated
// block shows up.
Bytes pattern(size_t size)
{
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<OpcUa_Byte>(i * 7 + 3);
    }
    return bytes;
}

/* Encrypts with the length query first, as callers do; answers the cipher text. */
Bytes encrypt(CipherFunction function, const RsaKeyPair& keys, Bytes plain, OpcUa_UInt32 expectedLength)
{
    OpcUa_Key key = keys.publicKey();
    OpcUa_UInt32 length = 0;
    // The null output makes this the length query. The checks in this helper are EXPECT and not
    // ASSERT because a googletest ASSERT returns without a value, which a function returning Bytes
    // cannot do. The plain text is a parameter by value, as the cipher functions take a non-const
    // pointer.
    EXPECT_EQ(function(nullptr, plain.data(), static_cast<OpcUa_UInt32>(plain.size()), &key, nullptr, &length),
              OpcUa_Good);
    EXPECT_EQ(length, expectedLength);
    Bytes cipher(length);
    // The length goes in as the query left it, which is exactly the size of the buffer, and must
    // come out unchanged.
    EXPECT_EQ(function(nullptr, plain.data(), static_cast<OpcUa_UInt32>(plain.size()), &key, cipher.data(), &length),
              OpcUa_Good);
    EXPECT_EQ(length, expectedLength);
    return cipher;
}

// One padding scheme with its pair of functions, so that the round trip test runs the same steps
// for both.
struct Padding {
    const char* name;
    CipherFunction encrypt;
    CipherFunction decrypt;
    // Bytes of each key-sized block that the padding takes from the plain text. With a 2048-bit
    // key, 256 - 11 leaves 245 bytes for PKCS#1 v1.5 and 256 - 42 leaves 214 for OAEP with SHA-1.
    OpcUa_UInt32 overhead;
};

const Padding kPaddings[] = {
    {"PKCS#1 v1.5", OpcUa_P_OpenSSL_RSA_PKCS1_V15_Encrypt, OpcUa_P_OpenSSL_RSA_PKCS1_V15_Decrypt, 11},
    {"OAEP", OpcUa_P_OpenSSL_RSA_OAEP_Encrypt, OpcUa_P_OpenSSL_RSA_OAEP_Decrypt, 42},
};

// Covers one byte, exactly one block, one byte more, and a third block that is not full. With OAEP
// and 2048 bits these are 1, 214, 215 and 637 bytes, in 1, 1, 2 and 3 blocks.
TEST(OpenSslRsa, RoundTripsOfAnyLengthInBlocks)
{
    for (OpcUa_UInt32 bits : {1024u, 2048u, 4096u}) {
        const RsaKeyPair& keys = rsaKeyPair(bits);
        const OpcUa_UInt32 k = bits / 8;
        for (const Padding& padding : kPaddings) {
            const OpcUa_UInt32 block = k - padding.overhead;
            for (OpcUa_UInt32 size : {1u, block, block + 1, 3 * block - 5}) {
                SCOPED_TRACE(std::string(padding.name) + " " + std::to_string(bits) + " bits, " +
                             std::to_string(size) + " bytes");
                // Division rounded up: for 215 bytes in blocks of 214, (215 + 213) / 214 is 2.
                const OpcUa_UInt32 blocks = (size + block - 1) / block;
                Bytes plain = pattern(size);
                // A last block that is not full still encrypts to a whole key size, so 637 bytes
                // become 3 * 256 = 768.
                Bytes cipher = encrypt(padding.encrypt, keys, plain, blocks * k);

                OpcUa_Key key = keys.privateKey();
                OpcUa_UInt32 length = 0;
                ASSERT_EQ(padding.decrypt(nullptr, cipher.data(), static_cast<OpcUa_UInt32>(cipher.size()), &key,
                                          nullptr, &length),
                          OpcUa_Good);
                // The query can only give an upper bound, since the fill of the last block is
                // known after decryption alone. For 215 bytes it answers 2 * 214 = 428, and the
                // real call then lowers the length to 215.
                EXPECT_EQ(length, blocks * block);
                Bytes decrypted(length, 0);
                ASSERT_EQ(padding.decrypt(nullptr, cipher.data(), static_cast<OpcUa_UInt32>(cipher.size()), &key,
                                          decrypted.data(), &length),
                          OpcUa_Good);
                // Must hold before the buffer is cut to this length and compared with the plain
                // text.
                ASSERT_EQ(length, size);
                decrypted.resize(length);
                EXPECT_EQ(decrypted, plain);
            }
        }
    }
}

TEST(OpenSslRsa, BlockSizesOfA2048BitKey)
{
    const RsaKeyPair& keys = rsaKeyPair(2048);
    // 245 bytes are the most that fit one PKCS#1 v1.5 block, and the 246th opens a second one. For
    // OAEP the limit is 214, so 500 bytes split into 214, 214 and 72 and give three blocks of 256.
    // The checks are inside encrypt, hence the unused results.
    encrypt(OpcUa_P_OpenSSL_RSA_PKCS1_V15_Encrypt, keys, pattern(245), 256);
    encrypt(OpcUa_P_OpenSSL_RSA_PKCS1_V15_Encrypt, keys, pattern(246), 512);
    encrypt(OpcUa_P_OpenSSL_RSA_OAEP_Encrypt, keys, pattern(214), 256);
    encrypt(OpcUa_P_OpenSSL_RSA_OAEP_Encrypt, keys, pattern(500), 768);

    OpcUa_Key key = keys.privateKey();
    // Zero bytes are no real cipher text, but the length query is to answer from the input size
    // alone: two blocks of 214 make 428.
    Bytes cipher(512);
    OpcUa_UInt32 length = 0;
    ASSERT_EQ(OpcUa_P_OpenSSL_RSA_OAEP_Decrypt(nullptr, cipher.data(), 512, &key, nullptr, &length), OpcUa_Good);
    EXPECT_EQ(length, 428u);

    /* No padding: whole key-sized blocks (below the modulus). */
    OpcUa_Key publicKey = keys.publicKey();
    Bytes plain = pattern(256);
    // RSA without padding works on the block as a number, which must be smaller than the modulus.
    // A 2048-bit modulus has its top bit set, so a leading zero byte always keeps the number below
    // it. The comparison at the end also shows that this zero is not dropped on the way back.
    plain[0] = 0;
    Bytes raw(256);
    ASSERT_EQ(OpcUa_P_OpenSSL_RSA_Public_Encrypt(nullptr, plain.data(), 256, &publicKey, OpcUa_P_RSA_NO_PADDING,
                                                 raw.data(), &length),
              OpcUa_Good);
    Bytes back(256);
    ASSERT_EQ(OpcUa_P_OpenSSL_RSA_Private_Decrypt(nullptr, raw.data(), 256, &key, OpcUa_P_RSA_NO_PADDING, back.data(),
                                                  &length),
              OpcUa_Good);
    EXPECT_EQ(length, 256u);
    EXPECT_EQ(back, plain);
}

// A failed block must not stop the decryption: the call reports the error, yet still fills the
// output and its length. Code that treats the output as untouched after this status would be
// wrong.
TEST(OpenSslRsa, ADamagedBlockIsReportedWhileTheOthersAreDecrypted)
{
    const RsaKeyPair& keys = rsaKeyPair(2048);
    // One full OAEP block and a second one of 100 bytes, so the plain text ends inside the second
    // block.
    Bytes plain = pattern(214 + 100);
    Bytes cipher = encrypt(OpcUa_P_OpenSSL_RSA_OAEP_Encrypt, keys, plain, 512);
    // Flips one bit in the first of the two 256-byte cipher blocks; the second stays intact.
    cipher[17] ^= 0x40;

    OpcUa_Key key = keys.privateKey();
    Bytes out(428, 0);
    OpcUa_UInt32 length = 0;
    EXPECT_EQ(OpcUa_P_OpenSSL_RSA_OAEP_Decrypt(nullptr, cipher.data(), 512, &key, out.data(), &length),
              OpcUa_BadSignatureInvalid);
    // The damaged block counts as a full 214 bytes, which keeps the next block at its proper
    // offset.
    EXPECT_EQ(length, 214u + 100u);
    /* In place of the damaged block: as many of its encrypted bytes as a block holds. */
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 214), Bytes(cipher.begin(), cipher.begin() + 214));
    // The second block lands at offset 214, just as if the first had been decrypted.
    EXPECT_EQ(Bytes(out.begin() + 214, out.begin() + 314), Bytes(plain.begin() + 214, plain.end()));
}

// Fixes the status of each refusal and also what the call leaves in the output length, since
// callers may read it after a failure.
TEST(OpenSslRsa, CipherArgumentErrors)
{
    const RsaKeyPair& keys = rsaKeyPair(2048);
    OpcUa_Key publicKey = keys.publicKey();
    OpcUa_Key privateKey = keys.privateKey();
    Bytes in = pattern(300), out(1024);
    OpcUa_UInt32 length = 12345;

    // One bad call with its expected status and output length. The call takes only the length
    // pointer; the other arguments are bound in the lambda by reference to the locals of this
    // test.
    struct Case {
        const char* name;
        OpcUa_StatusCode status;
        OpcUa_UInt32 length;
        std::function<OpcUa_StatusCode(OpcUa_UInt32*)> call;
    };
    Bytes garbage(40, 0x30);
    // The key type is the right one for encryption, so the refusal has to come from decoding the
    // bytes.
    OpcUa_Key garbageKey = keyOver(garbage, OpcUa_Crypto_KeyType_Rsa_Public);
    // A copy of the valid public key that keeps its type and length and loses only the data
    // pointer.
    OpcUa_Key noBytes = publicKey;
    noBytes.Key.Data = nullptr;
    // Rows with 12345 lack a pointer (key, key bytes or input) and must leave the length alone;
    // the other refusals set kFailed. Input of 300 bytes is refused for decryption because it is
    // no multiple of 256. Empty input is an error for encryption but a success with length 0 for
    // decryption. In the last row 0xF0000000 bytes need 18815570 blocks of 214, whose 4816785920
    // cipher bytes exceed a 32-bit length; it is a query, so no buffers are needed.
    const Case cases[] = {
        {"decrypt 300 bytes", OpcUa_BadInvalidArgument, kFailed,
         [&](OpcUa_UInt32* n) { return OpcUa_P_OpenSSL_RSA_OAEP_Decrypt(nullptr, in.data(), 300, &privateKey, out.data(), n); }},
        {"encrypt with a private key", OpcUa_BadInvalidArgument, kFailed,
         [&](OpcUa_UInt32* n) { return OpcUa_P_OpenSSL_RSA_OAEP_Encrypt(nullptr, in.data(), 10, &privateKey, out.data(), n); }},
        {"decrypt with a public key", OpcUa_BadInvalidArgument, kFailed,
         [&](OpcUa_UInt32* n) { return OpcUa_P_OpenSSL_RSA_OAEP_Decrypt(nullptr, in.data(), 256, &publicKey, out.data(), n); }},
        {"padding 2", OpcUa_BadNotSupported, kFailed,
         [&](OpcUa_UInt32* n) { return OpcUa_P_OpenSSL_RSA_Public_Encrypt(nullptr, in.data(), 10, &publicKey, 2, out.data(), n); }},
        {"decrypt padding 2", OpcUa_BadNotSupported, kFailed,
         [&](OpcUa_UInt32* n) { return OpcUa_P_OpenSSL_RSA_Private_Decrypt(nullptr, in.data(), 256, &privateKey, 2, out.data(), n); }},
        {"no input", OpcUa_BadInvalidArgument, kFailed,
         [&](OpcUa_UInt32* n) { return OpcUa_P_OpenSSL_RSA_OAEP_Encrypt(nullptr, in.data(), 0, &publicKey, out.data(), n); }},
        {"key bytes that are no key", OpcUa_BadInvalidArgument, kFailed,
         [&](OpcUa_UInt32* n) { return OpcUa_P_OpenSSL_RSA_OAEP_Encrypt(nullptr, in.data(), 10, &garbageKey, out.data(), n); }},
        {"no key", OpcUa_BadInvalidArgument, 12345,
         [&](OpcUa_UInt32* n) { return OpcUa_P_OpenSSL_RSA_OAEP_Encrypt(nullptr, in.data(), 10, nullptr, out.data(), n); }},
        {"no key bytes", OpcUa_BadInvalidArgument, 12345,
         [&](OpcUa_UInt32* n) { return OpcUa_P_OpenSSL_RSA_OAEP_Encrypt(nullptr, in.data(), 10, &noBytes, out.data(), n); }},
        {"decrypt without input", OpcUa_BadInvalidArgument, 12345,
         [&](OpcUa_UInt32* n) { return OpcUa_P_OpenSSL_RSA_OAEP_Decrypt(nullptr, nullptr, 256, &privateKey, out.data(), n); }},
        {"decrypt nothing", OpcUa_Good, 0,
         [&](OpcUa_UInt32* n) { return OpcUa_P_OpenSSL_RSA_OAEP_Decrypt(nullptr, in.data(), 0, &privateKey, out.data(), n); }},
        {"a length no caller could hold", OpcUa_BadInvalidArgument, kFailed,
         [&](OpcUa_UInt32* n) { return OpcUa_P_OpenSSL_RSA_OAEP_Encrypt(nullptr, nullptr, 0xF0000000u, &publicKey, nullptr, n); }},
    };
    for (const Case& c : cases) {
        // Set again for each row, or a length left by the row before could pass for an untouched
        // one.
        length = 12345;
        EXPECT_EQ(c.call(&length), c.status) << c.name;
        EXPECT_EQ(length, c.length) << c.name;
    }
    // Stands outside the table because the table's calls are always given a length pointer.
    EXPECT_EQ(OpcUa_P_OpenSSL_RSA_OAEP_Encrypt(nullptr, in.data(), 10, &publicKey, out.data(), nullptr),
              OpcUa_BadInvalidArgument);
}

using SignFunction = OpcUa_StatusCode (*)(OpcUa_CryptoProvider*, OpcUa_ByteString, OpcUa_Key*, OpcUa_ByteString*);

// Each pass undoes its changes to the signature and the data before the next check, so that one
// difference at a time causes the refusal.
TEST(OpenSslRsa, SignaturesVerifyAndRefuseEveryChange)
{
    const RsaKeyPair& keys = rsaKeyPair(2048);
    OpcUa_Key publicKey = keys.publicKey();
    OpcUa_Key privateKey = keys.privateKey();
    Bytes data = pattern(1000);
    struct Case {
        SignFunction sign;
        SignFunction verify;
        // Verifies with the other digest, to show that a signature is bound to the digest it was
        // made with.
        SignFunction otherVerify;
    } cases[] = {
        {OpcUa_P_OpenSSL_RSA_PKCS1_V15_SHA1_Sign, OpcUa_P_OpenSSL_RSA_PKCS1_V15_SHA1_Verify,
         OpcUa_P_OpenSSL_RSA_PKCS1_V15_SHA256_Verify},
        {OpcUa_P_OpenSSL_RSA_PKCS1_V15_SHA256_Sign, OpcUa_P_OpenSSL_RSA_PKCS1_V15_SHA256_Verify,
         OpcUa_P_OpenSSL_RSA_PKCS1_V15_SHA1_Verify},
    };
    for (const Case& c : cases) {
        Bytes signature(300, 0);
        // One byte less than the 256 bytes a signature with a 2048-bit key takes. The buffer
        // behind it is larger, so only the stated length can cause the refusal.
        OpcUa_ByteString tooSmall = {255, signature.data()};
        EXPECT_EQ(c.sign(nullptr, bytesOver(data), &privateKey, &tooSmall), OpcUa_BadInvalidArgument);
        OpcUa_ByteString sig = {256, signature.data()};
        ASSERT_EQ(c.sign(nullptr, bytesOver(data), &privateKey, &sig), OpcUa_Good);
        EXPECT_EQ(sig.Length, 256);
        EXPECT_EQ(c.verify(nullptr, bytesOver(data), &publicKey, &sig), OpcUa_Good);
        EXPECT_EQ(c.otherVerify(nullptr, bytesOver(data), &publicKey, &sig), OpcUa_BadSignatureInvalid);

        signature[100] ^= 1;
        EXPECT_EQ(c.verify(nullptr, bytesOver(data), &publicKey, &sig), OpcUa_BadSignatureInvalid);
        signature[100] ^= 1;
        // Changes the last byte of the data, which shows that the digest covers it to the end.
        data[999] ^= 1;
        EXPECT_EQ(c.verify(nullptr, bytesOver(data), &publicKey, &sig), OpcUa_BadSignatureInvalid);
        data[999] ^= 1;
        // A signature of the wrong length counts as a bad signature when verifying, while a short
        // buffer is a bad argument when signing.
        OpcUa_ByteString shorter = {255, signature.data()};
        EXPECT_EQ(c.verify(nullptr, bytesOver(data), &publicKey, &shorter), OpcUa_BadSignatureInvalid);

        /* Keys of the wrong kind and missing parts. */
        EXPECT_EQ(c.sign(nullptr, bytesOver(data), &publicKey, &sig), OpcUa_BadInvalidArgument);
        EXPECT_EQ(c.verify(nullptr, bytesOver(data), &privateKey, &sig), OpcUa_BadInvalidArgument);
        // A length without data must be refused, as the bytes it promises cannot be read.
        OpcUa_ByteString noData = {10, nullptr};
        EXPECT_EQ(c.sign(nullptr, noData, &privateKey, &sig), OpcUa_BadInvalidArgument);
        EXPECT_EQ(c.verify(nullptr, noData, &publicKey, &sig), OpcUa_BadInvalidArgument);
        EXPECT_EQ(c.verify(nullptr, bytesOver(data), &publicKey, nullptr), OpcUa_BadInvalidArgument);
        // The length of a byte string is signed, so a negative one must be caught before it is
        // used as a size.
        OpcUa_ByteString negative = {-5, data.data()};
        EXPECT_EQ(c.sign(nullptr, negative, &privateKey, &sig), OpcUa_BadInvalidArgument);
    }
    Bytes garbage(64, 0x30);
    // The type is right but the bytes do not decode. Signing answers this with
    // OpcUa_BadUnexpectedError, unlike encryption with an undecodable public key, which answers
    // OpcUa_BadInvalidArgument.
    OpcUa_Key garbageKey = keyOver(garbage, OpcUa_Crypto_KeyType_Rsa_Private);
    Bytes signature(256);
    OpcUa_ByteString sig = {256, signature.data()};
    EXPECT_EQ(OpcUa_P_OpenSSL_RSA_PKCS1_V15_SHA256_Sign(nullptr, bytesOver(data), &garbageKey, &sig),
              OpcUa_BadUnexpectedError);
}

/* The application's private key is decoded once for all its signatures and
 * decryptions (the crypto library takes far longer to import a private key
 * than to use it once): at most four keys are kept, the least recently used
 * out first, and none while the cache is off. Each use gets its own key's
 * result. */
TEST(OpenSslRsa, PrivateKeysAreDecodedOnceWithinTheirBound)
{
    // Each key is used three times a round: to sign, to ask for the decrypted length and to
    // decrypt. With the cache off, one key is thus decoded 3 * 3 = 9 times. With five keys, the
    // fifth drops the first, the first then drops the second, and so on, so each key is decoded
    // once a round: 5 * 3 = 15.
    struct Case {
        const char* what;
        OpcUa_UInt32 entries; /* of the certificate cache, which switches this one */
        size_t keys;
        unsigned long long decodings; /* three rounds of a signature and a decryption (two calls) per key */
    } cases[] = {
        {"one key", OpcUa_P_OpenSSL_X509_PublicKeyCache_DefaultEntries, 1, 1},
        {"four keys", OpcUa_P_OpenSSL_X509_PublicKeyCache_DefaultEntries, 4, 4},
        {"five keys: each evicts the next one in turn", OpcUa_P_OpenSSL_X509_PublicKeyCache_DefaultEntries, 5, 15},
        {"cache off", 0, 1, 9},
    };
    Bytes data = pattern(100);
    for (const Case& c : cases) {
        // Limits of zero drop the keys kept from the row or test before, so that each count starts
        // from an empty cache.
        OpcUa_P_OpenSSL_X509_SetPublicKeyCacheLimits(0, 0); /* empty */
        OpcUa_P_OpenSSL_X509_SetPublicKeyCacheLimits(c.entries, OpcUa_P_OpenSSL_X509_PublicKeyCache_DefaultBytes);
        // The counter runs on through the whole process, so only its difference over a row means
        // anything.
        const unsigned long long before = OpcUaOpenSSL::privateKeyDecodings();
        for (int round = 0; round < 3; ++round) {
            for (size_t k = 0; k < c.keys; ++k) {
                SCOPED_TRACE(std::string(c.what) + ", key " + std::to_string(k) + ", round " + std::to_string(round));
                // Key sizes of 1024, 1032, 1040, 1048 and 1056 bits give distinct keys. Each step
                // of 8 bits adds one byte to the modulus, which is why the cipher text below is
                // 128 + k bytes long.
                const RsaKeyPair& keys = rsaKeyPair(static_cast<OpcUa_UInt32>(1024 + 8 * k));
                OpcUa_Key privateKey = keys.privateKey(), publicKey = keys.publicKey();
                Bytes signature(300, 0);
                // More room than the largest signature here needs, 132 bytes. Verification gets
                // the same structure as signing leaves it, with the length it then holds.
                OpcUa_ByteString sig = {300, signature.data()};
                ASSERT_EQ(OpcUa_P_OpenSSL_RSA_PKCS1_V15_SHA256_Sign(nullptr, bytesOver(data), &privateKey, &sig),
                          OpcUa_Good);
                EXPECT_EQ(OpcUa_P_OpenSSL_RSA_PKCS1_V15_SHA256_Verify(nullptr, bytesOver(data), &publicKey, &sig),
                          OpcUa_Good);
                const Bytes plain = pattern(20 + k);
                Bytes cipher = encrypt(OpcUa_P_OpenSSL_RSA_OAEP_Encrypt, keys, plain, 128 + static_cast<OpcUa_UInt32>(k));
                OpcUa_UInt32 length = 0;
                // Even the length query needs the private key and counts as a use of it.
                ASSERT_EQ(OpcUa_P_OpenSSL_RSA_OAEP_Decrypt(nullptr, cipher.data(), static_cast<OpcUa_UInt32>(cipher.size()),
                                                           &privateKey, nullptr, &length),
                          OpcUa_Good);
                Bytes decrypted(length, 0);
                ASSERT_EQ(OpcUa_P_OpenSSL_RSA_OAEP_Decrypt(nullptr, cipher.data(), static_cast<OpcUa_UInt32>(cipher.size()),
                                                           &privateKey, decrypted.data(), &length),
                          OpcUa_Good);
                decrypted.resize(length);
                EXPECT_EQ(decrypted, plain);
            }
        }
        EXPECT_EQ(OpcUaOpenSSL::privateKeyDecodings() - before, c.decodings) << c.what;
    }
    /* Bytes that are no key are refused every time, never kept. */
    Bytes garbage(64, 0x30);
    OpcUa_Key garbageKey = keyOver(garbage, OpcUa_Crypto_KeyType_Rsa_Private);
    Bytes signature(256);
    OpcUa_ByteString sig = {256, signature.data()};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(OpcUa_P_OpenSSL_RSA_PKCS1_V15_SHA256_Sign(nullptr, bytesOver(data), &garbageKey, &sig),
                  OpcUa_BadUnexpectedError);
    }
    // The limits hold for the whole process, so the defaults are put back for the tests that run
    // afterwards.
    OpcUa_P_OpenSSL_X509_SetPublicKeyCacheLimits(OpcUa_P_OpenSSL_X509_PublicKeyCache_DefaultEntries,
                                                 OpcUa_P_OpenSSL_X509_PublicKeyCache_DefaultBytes);
}

// The same key can be fit for one policy and refused by another: 1024 bits pass for Basic128Rsa15
// and Basic256 but are too short for Basic256Sha256, and 8192 bits are too long for all three. A
// private key is a bad argument whatever its length.
TEST(OpenSslRsa, KeyLengthAgainstEachPolicysLimits)
{
    Bytes key8192 = readFixture("rsa8192_pub.der");
    const OpcUa_Key k1024 = rsaKeyPair(1024).publicKey();
    const OpcUa_Key k2048 = rsaKeyPair(2048).publicKey();
    const OpcUa_Key k8192 = keyOver(key8192, OpcUa_Crypto_KeyType_Rsa_Public);
    struct Case {
        const char* uri;
        OpcUa_Key key;
        OpcUa_StatusCode status;
        OpcUa_UInt32 bits;
    } cases[] = {
        {OpcUa_SecurityPolicy_Basic128Rsa15, k1024, OpcUa_Good, 1024},
        {OpcUa_SecurityPolicy_Basic256, k1024, OpcUa_Good, 1024},
        {OpcUa_SecurityPolicy_Basic256Sha256, k1024, OpcUa_BadSecurityConfig, kFailed},
        {OpcUa_SecurityPolicy_Basic256Sha256, k2048, OpcUa_Good, 2048},
        {OpcUa_SecurityPolicy_Basic128Rsa15, k8192, OpcUa_BadSecurityConfig, kFailed},
        {OpcUa_SecurityPolicy_Basic256, k8192, OpcUa_BadSecurityConfig, kFailed},
        {OpcUa_SecurityPolicy_Basic256Sha256, k8192, OpcUa_BadSecurityConfig, kFailed},
        {OpcUa_SecurityPolicy_Basic256Sha256, rsaKeyPair(2048).privateKey(), OpcUa_BadInvalidArgument, kFailed},
    };
    for (const Case& c : cases) {
        Provider provider(c.uri);
        // A start value that no row expects, so a call that leaves the output unwritten fails the
        // check.
        OpcUa_UInt32 bits = 7;
        EXPECT_EQ(OpcUa_Crypto_GetAsymmetricKeyLength(provider.get(), c.key, &bits), c.status) << c.uri;
        EXPECT_EQ(bits, c.bits) << c.uri;
    }
    Provider provider(OpcUa_SecurityPolicy_Basic256);
    EXPECT_EQ(OpcUa_P_OpenSSL_RSA_Public_GetKeyLength(provider.get(), k2048, nullptr), OpcUa_BadInvalidArgument);
}

// The refusals come first and change one argument each, so that the final call with the same
// provider and 2048 bits shows the rest was valid.
TEST(OpenSslRsa, KeyPairGenerationWithinThePolicysLimits)
{
    Provider provider(OpcUa_SecurityPolicy_Basic256Sha256);
    OwnedKey publicKey, privateKey;
    EXPECT_EQ(OpcUa_P_OpenSSL_GenerateAsymmetricKeyPair(provider.get(), 6, 2048, &publicKey.value, &privateKey.value),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_P_OpenSSL_GenerateAsymmetricKeyPair(provider.get(), OpcUa_Crypto_Rsa_Id, 1024, &publicKey.value,
                                                        &privateKey.value),
              OpcUa_BadInvalidArgument);
    // 4104 is 4096 + 8, one modulus byte beyond 4096, and must already be refused.
    EXPECT_EQ(OpcUa_P_OpenSSL_GenerateAsymmetricKeyPair(provider.get(), OpcUa_Crypto_Rsa_Id, 4104, &publicKey.value,
                                                        &privateKey.value),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_P_OpenSSL_RSA_GenerateKeys(nullptr, 2048, &publicKey.value, &privateKey.value),
              OpcUa_BadInvalidArgument);
    ASSERT_EQ(OpcUa_Crypto_GenerateAsymmetricKeypair(provider.get(), OpcUa_Crypto_Rsa_Id, 2048, &publicKey.value,
                                                     &privateKey.value),
              OpcUa_Good);
    EXPECT_EQ(publicKey.value.Type, OpcUa_Crypto_KeyType_Rsa_Public);
    EXPECT_EQ(privateKey.value.Type, OpcUa_Crypto_KeyType_Rsa_Private);
    // Reads the length back from the new public key, which shows that its bytes decode and that
    // the requested size was used.
    OpcUa_UInt32 bits = 0;
    EXPECT_EQ(OpcUa_Crypto_GetAsymmetricKeyLength(provider.get(), publicKey.value, &bits), OpcUa_Good);
    EXPECT_EQ(bits, 2048u);
}

/* The openssl command line reads our PKCS#1 keys, decrypts what we encrypt,
 * verifies what we sign, and we decrypt what it encrypts. */
TEST(OpenSslRsa, InteroperatesWithTheOpensslCommandLine)
{
    const RsaKeyPair& keys = rsaKeyPair(2048);
    TempDir dir;
    dir.write("public.der", keys.publicDer);
    dir.write("private.der", keys.privateDer);
    // The option -RSAPublicKey_in makes the tool expect the bare PKCS#1 structure and not the
    // usual wrapped public key.
    ASSERT_TRUE(run("openssl rsa -RSAPublicKey_in -inform DER -in " + dir.path("public.der") + " -noout"));
    // With -check the tool also tests that the parts of the private key fit together.
    ASSERT_TRUE(run("openssl rsa -inform DER -in " + dir.path("private.der") + " -check -noout"));

    // 100 bytes fit one block under either padding, so each cipher text below is exactly 256
    // bytes.
    Bytes message = pattern(100);
    dir.write("message", message);
    // Names no digest for OAEP, so the tool uses its default, SHA-1, the one that matches the
    // overhead of 42 bytes.
    ASSERT_TRUE(run("openssl pkeyutl -encrypt -pubin -keyform DER -inkey " + dir.path("public.der") +
                    " -pkeyopt rsa_padding_mode:oaep -in " + dir.path("message") + " -out " + dir.path("theirs")));
    Bytes theirs = dir.read("theirs");
    ASSERT_EQ(theirs.size(), 256u);
    OpcUa_Key privateKey = keys.privateKey();
    // Room for the most that one OAEP block of this key can hold; the decryption then sets the
    // real length.
    Bytes plain(214);
    OpcUa_UInt32 length = 0;
    ASSERT_EQ(OpcUa_P_OpenSSL_RSA_OAEP_Decrypt(nullptr, theirs.data(), 256, &privateKey, plain.data(), &length),
              OpcUa_Good);
    plain.resize(length);
    EXPECT_EQ(plain, message);

    /* the legacy rows need what a provider or policy may refuse */
    std::string skipped;
    // Answers true when something is lacking and adds the text to the list, parted by semicolons.
    // A loop can then pass over that row and go on with the others.
    auto missing = [&skipped](const std::string& lacking) {
        if (!lacking.empty()) {
            skipped += (skipped.empty() ? "" : "; ") + lacking;
        }
        return !lacking.empty();
    };
    struct Case {
        CipherFunction encrypt;
        const char* mode;
    } ciphers[] = {{OpcUa_P_OpenSSL_RSA_PKCS1_V15_Encrypt, "pkcs1"}, {OpcUa_P_OpenSSL_RSA_OAEP_Encrypt, "oaep"}};
    for (const Case& c : ciphers) {
        // The mode is compared first, so the probe, which generates a key of its own, runs only
        // for the row that needs it.
        if (std::string(c.mode) == "pkcs1" && missing(OpensslCapability::rsaPkcs1Encryption())) {
            continue;
        }
        dir.write("ours", encrypt(c.encrypt, keys, message, 256));
        ASSERT_TRUE(run("openssl pkeyutl -decrypt -keyform DER -inkey " + dir.path("private.der") +
                        " -pkeyopt rsa_padding_mode:" + c.mode + " -in " + dir.path("ours") + " -out " +
                        dir.path("decrypted")))
            << c.mode;
        EXPECT_EQ(dir.read("decrypted"), message) << c.mode;
    }

    struct Signature {
        SignFunction sign;
        const char* digest;
    } signatures[] = {{OpcUa_P_OpenSSL_RSA_PKCS1_V15_SHA1_Sign, "-sha1"},
                      {OpcUa_P_OpenSSL_RSA_PKCS1_V15_SHA256_Sign, "-sha256"}};
    for (const Signature& s : signatures) {
        // Only SHA-1 is probed. The SHA-256 row runs in any case, so a failure there is a failure
        // of the test.
        if (std::string(s.digest) == "-sha1" && missing(OpensslCapability::rsaSignatureDigest("SHA1"))) {
            continue;
        }
        Bytes signature(256);
        OpcUa_ByteString sig = {256, signature.data()};
        ASSERT_EQ(s.sign(nullptr, bytesOver(message), &privateKey, &sig), OpcUa_Good);
        dir.write("signature", signature);
        EXPECT_TRUE(run(std::string("openssl dgst ") + s.digest + " -verify " + dir.path("public.der") +
                        " -keyform DER -signature " + dir.path("signature") + " " + dir.path("message")))
            << s.digest;
    }
    // Comes last because GTEST_SKIP leaves the test at once; earlier it would cut off rows that
    // can run. A check that failed before still makes the test fail.
    if (!skipped.empty()) {
        GTEST_SKIP() << "the other rows passed; skipped: " << skipped;
    }
}

}  // namespace

}  // namespace openssl_rsa_test
