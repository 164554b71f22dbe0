/*
 * Checks the thin call layer above the crypto and PKI providers, and the clearing of keys, keysets
 * and signatures. The dispatch tests run tables of prepared calls against a provider with empty
 * slots and against null, then use fake slots that record their arguments in a global. The key
 * tests allocate from the stack's memory functions, so they bring the stack up first wherever
 * bytes are allocated. One of them replaces the platform call table for a while to see a block's
 * content at the moment it is freed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "opcua_crypto.h"
#include "opcua_memory.h"
#include "opcua_pki.h"
#include "stack/core/stack_test_support.h"

namespace crypto_interfaces_test {

namespace {

// One wrapper call with all arguments but the provider already fixed, so a single loop can run
// functions of quite different signatures. The name only identifies the case in a failure message.
template <typename Provider>
struct DispatchCase {
    std::string name;
    std::function<OpcUa_StatusCode(Provider*)> call;
};

std::vector<DispatchCase<OpcUa_CryptoProvider>> cryptoDispatchCases()
{
    // Static, because the lambdas run after this function has returned; it also lets them use
    // these objects without a capture. All cases share them, which works as long as no slot is
    // reached that would write to them.
    static OpcUa_Key key;
    static OpcUa_ByteString bytes;
    static OpcUa_Signature signature;
    static OpcUa_SecurityKeyset keyset;
    static OpcUa_Byte buffer[16];
    static OpcUa_UInt32 length;
    // Repeated on every call of this function; the other statics rely on their zero
    // initialisation.
    OpcUa_Key_Initialize(&key);
    OpcUa_SecurityKeyset_Initialize(&keyset);
    // The arguments have to get past any check the wrappers make. The test expects BadNotSupported
    // for an empty slot, so a case refused for another argument would fail with BadInvalidArgument
    // instead.
    return {
        {"GenerateKey", [](OpcUa_CryptoProvider* p) { return OpcUa_Crypto_GenerateKey(p, -1, &key); }},
        {"DeriveKey", [](OpcUa_CryptoProvider* p) { return OpcUa_Crypto_DeriveKey(p, bytes, bytes, 16, &key); }},
        {"DeriveChannelKeysets",
         [](OpcUa_CryptoProvider* p) {
             return OpcUa_Crypto_DeriveChannelKeysets(p, bytes, bytes, -1, &keyset, &keyset);
         }},
        {"GenerateAsymmetricKeypair",
         [](OpcUa_CryptoProvider* p) { return OpcUa_Crypto_GenerateAsymmetricKeypair(p, 19, 2048, &key, &key); }},
        {"GetAsymmetricKeyLength",
         [](OpcUa_CryptoProvider* p) { return OpcUa_Crypto_GetAsymmetricKeyLength(p, key, &length); }},
        {"CreateCertificate",
         [](OpcUa_CryptoProvider* p) {
             return OpcUa_Crypto_CreateCertificate(p, 0, 1, nullptr, 0, key, nullptr, 0, 256, key, &bytes);
         }},
        {"GetPublicKeyFromCert",
         [](OpcUa_CryptoProvider* p) { return OpcUa_Crypto_GetPublicKeyFromCert(p, &bytes, nullptr, &key); }},
        {"GetSignatureFromCert",
         [](OpcUa_CryptoProvider* p) { return OpcUa_Crypto_GetSignatureFromCert(p, &bytes, &signature); }},
        {"GetCertificateThumbprint",
         [](OpcUa_CryptoProvider* p) { return OpcUa_Crypto_GetCertificateThumbprint(p, &bytes, &bytes); }},
        {"SymmetricEncrypt",
         [](OpcUa_CryptoProvider* p) {
             return OpcUa_Crypto_SymmetricEncrypt(p, buffer, 16, &key, buffer, buffer, &length);
         }},
        {"SymmetricDecrypt",
         [](OpcUa_CryptoProvider* p) {
             return OpcUa_Crypto_SymmetricDecrypt(p, buffer, 16, &key, buffer, buffer, &length);
         }},
        {"AsymmetricEncrypt",
         [](OpcUa_CryptoProvider* p) { return OpcUa_Crypto_AsymmetricEncrypt(p, buffer, 16, &key, buffer, &length); }},
        {"AsymmetricDecrypt",
         [](OpcUa_CryptoProvider* p) { return OpcUa_Crypto_AsymmetricDecrypt(p, buffer, 16, &key, buffer, &length); }},
        {"SymmetricSign", [](OpcUa_CryptoProvider* p) { return OpcUa_Crypto_SymmetricSign(p, buffer, 16, &key, &bytes); }},
        {"SymmetricVerify",
         [](OpcUa_CryptoProvider* p) { return OpcUa_Crypto_SymmetricVerify(p, buffer, 16, &key, &bytes); }},
        {"AsymmetricSign", [](OpcUa_CryptoProvider* p) { return OpcUa_Crypto_AsymmetricSign(p, bytes, &key, &bytes); }},
        {"AsymmetricVerify",
         [](OpcUa_CryptoProvider* p) { return OpcUa_Crypto_AsymmetricVerify(p, bytes, &key, &bytes); }},
    };
}

// The same scheme for the PKI wrappers. The store stays null throughout, so these cases also show
// that a null store does not stop a call before the slot is looked up.
std::vector<DispatchCase<OpcUa_PKIProvider>> pkiDispatchCases()
{
    static OpcUa_ByteString bytes;
    static OpcUa_Void* store;
    static OpcUa_Int32 code;
    return {
        {"ValidateCertificate",
         [](OpcUa_PKIProvider* p) {
             return OpcUa_PKIProvider_ValidateCertificate(p, &bytes, store,
                                                          &code);
         }},
        {"OpenCertificateStore",
         [](OpcUa_PKIProvider* p) {
             return OpcUa_PKIProvider_OpenCertificateStore(p, &store);
         }},
        {"LoadCertificate",
         [](OpcUa_PKIProvider* p) {
             // The parameter is a non-const char pointer. Casting the literal is acceptable here
             // because no slot runs that could write through it.
             return OpcUa_PKIProvider_LoadCertificate(p,
                                                      const_cast<char*>("x.der"), store, &bytes);
         }},
        {"SaveCertificate",
         [](OpcUa_PKIProvider* p) {
             return OpcUa_PKIProvider_SaveCertificate(p, &bytes, store,
                                                      const_cast<char*>("x.der"));
         }},
        {"CloseCertificateStore",
         [](OpcUa_PKIProvider* p) {
             return OpcUa_PKIProvider_CloseCertificateStore(p, &store);
         }},
    };
}

TEST(CryptoDispatch, EmptySlotsAnswerNotSupportedAndNullProviderInvalidArgument)
{
    OpcUa_CryptoProvider provider;
    // Zeroing makes every slot a null function pointer, the form in which a provider says that it
    // lacks an operation.
    std::memset(&provider, 0, sizeof(provider));
    for (const auto& c : cryptoDispatchCases()) {
        EXPECT_EQ(c.call(&provider), OpcUa_BadNotSupported) << c.name;
        EXPECT_EQ(c.call(nullptr), OpcUa_BadInvalidArgument) << c.name;
    }
}

TEST(PkiDispatch, EmptySlotsAnswerNotSupportedAndNullProviderInvalidArgument)
{
    OpcUa_PKIProvider provider;
    std::memset(&provider, 0, sizeof(provider));
    for (const auto& c : pkiDispatchCases()) {
        EXPECT_EQ(c.call(&provider), OpcUa_BadNotSupported) << c.name;
        EXPECT_EQ(c.call(nullptr), OpcUa_BadInvalidArgument) << c.name;
    }
}

/* What the fake slots saw. */
struct Seen {
    // Addresses are kept rather than contents, so the tests can tell whether the very same objects
    // arrived and not merely equal ones.
    void* provider = nullptr;
    OpcUa_Int32 length = 0;
    OpcUa_Byte* data = nullptr;
    OpcUa_Key* key = nullptr;
    // Serves both fakes: the signature for the crypto slot, the certificate for the PKI slot.
    OpcUa_ByteString* signature = nullptr;
    OpcUa_Void* store = nullptr;
};
// Global because the slots are plain function pointers without a context. Each half of the test
// resets it, so that values from the earlier call cannot satisfy the later checks.
Seen g_seen;

OpcUa_StatusCode fakeAsymmetricSign(OpcUa_CryptoProvider* p, OpcUa_ByteString data, OpcUa_Key* key,
                                    OpcUa_ByteString* signature)
{
    g_seen.provider = p;
    // The data arrives by value, so its length and pointer are noted separately; the address of
    // the parameter would mean nothing to the caller.
    g_seen.length = data.Length;
    g_seen.data = data.Data;
    g_seen.key = key;
    g_seen.signature = signature;
    return 0x80AB1234u; /* low bits set on purpose: passed on unchanged */
}

OpcUa_StatusCode fakeValidate(OpcUa_PKIProvider* p, OpcUa_ByteString* certificate, OpcUa_Void* store,
                              OpcUa_Int32* code)
{
    g_seen.provider = p;
    g_seen.signature = certificate;
    g_seen.store = store;
    *code = 42;
    // The top bits are clear, so this is a good status that still differs from OpcUa_Good. A
    // wrapper that reduced success to plain OpcUa_Good would be noticed.
    return 0x00A50000u;
}

TEST(CryptoDispatch, PassesArgumentsAndStatusThroughUnchanged)
{
    OpcUa_CryptoProvider provider;
    std::memset(&provider, 0, sizeof(provider));
    provider.AsymmetricSign = fakeAsymmetricSign;
    OpcUa_Byte bytes[3] = {1, 2, 3};
    OpcUa_ByteString data = {3, bytes};
    // Left unset on purpose: only its address travels through the call, and nothing reads its
    // members.
    OpcUa_Key key;
    OpcUa_ByteString signature = {-1, nullptr};
    g_seen = Seen();
    EXPECT_EQ(OpcUa_Crypto_AsymmetricSign(&provider, data, &key, &signature), 0x80AB1234u);
    EXPECT_EQ(g_seen.provider, &provider);
    EXPECT_EQ(g_seen.length, 3);
    EXPECT_EQ(g_seen.data, bytes);
    EXPECT_EQ(g_seen.key, &key);
    EXPECT_EQ(g_seen.signature, &signature);

    OpcUa_PKIProvider pki;
    std::memset(&pki, 0, sizeof(pki));
    pki.ValidateCertificate = fakeValidate;
    // Stands in for a store; any object with an address will do, as the fake only notes the
    // pointer.
    int storeObject = 0;
    OpcUa_Int32 code = 0;
    g_seen = Seen();
    EXPECT_EQ(OpcUa_PKIProvider_ValidateCertificate(&pki, &data, &storeObject, &code), 0x00A50000u);
    EXPECT_EQ(g_seen.provider, &pki);
    EXPECT_EQ(g_seen.signature, &data);
    EXPECT_EQ(g_seen.store, &storeObject);
    EXPECT_EQ(code, 42);
}

int g_handleReleases = 0;
void releaseHandle(OpcUa_Key* key)
{
    ++g_handleReleases;
    // Clear has to call the release function while the handle is still in the key. Resetting the
    // members first would leave nothing to release.
    EXPECT_NE(key->Key.Data, nullptr);
}

// Returned by struct copy, so the receiving key owns the block and must be cleared while the stack
// is still up. The bytes are not set; a test that looks at them fills them itself.
OpcUa_Key bytesKey(OpcUa_UInt32 type, OpcUa_Int32 length)
{
    OpcUa_Key key;
    OpcUa_Key_Initialize(&key);
    key.Type = type;
    key.Key.Length = length;
    key.Key.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(length)));
    return key;
}

TEST(CryptoKey, InitializeGivesTheEmptyKey)
{
    OpcUa_Key key;
    // A pattern in every byte, so a member that Initialize leaves alone cannot look empty by
    // chance.
    std::memset(&key, 0xAB, sizeof(key));
    OpcUa_Key_Initialize(&key);
    EXPECT_EQ(key.Type, 0u);
    EXPECT_EQ(key.Key.Length, -1);
    EXPECT_EQ(key.Key.Data, nullptr);
    EXPECT_EQ(key.fpClearHandle, nullptr);
}

// Covers the three ways a key can hold its data: bytes it owns, a handle without a release
// function, and a handle with one. All must end in the same empty form.
TEST(CryptoKey, ClearFreesBytesOrReleasesHandles)
{
    StackTest::StackUp stack; /* key and signature bytes are stack memory */
    OpcUa_Key_Clear(nullptr);

    OpcUa_Key rsa = bytesKey(OpcUa_Crypto_KeyType_Rsa_Private, 8); /* freed: the sanitizer sees a leak otherwise */
    OpcUa_Key_Clear(&rsa);
    EXPECT_EQ(rsa.Type, 0u);
    EXPECT_EQ(rsa.Key.Length, -1);
    EXPECT_EQ(rsa.Key.Data, nullptr);

    int platformObject = 0;
    OpcUa_Key handle;
    OpcUa_Key_Initialize(&handle);
    // From this type on, the data pointer is an opaque handle and not a block of bytes, which is
    // what keeps Clear from freeing it.
    handle.Type = OpcUa_Crypto_KeyType_FirstHandle;
    handle.Key.Data = reinterpret_cast<OpcUa_Byte*>(&platformObject); /* not heap: must not be freed */
    handle.Key.Length = 0;
    OpcUa_Key_Clear(&handle);
    EXPECT_EQ(handle.Type, 0u);
    EXPECT_EQ(handle.Key.Data, nullptr);
    EXPECT_EQ(handle.Key.Length, -1);

    handle.Type = 25;
    handle.Key.Data = reinterpret_cast<OpcUa_Byte*>(&platformObject);
    // With a release function set, Clear must hand the key to it instead of merely forgetting the
    // pointer.
    handle.fpClearHandle = releaseHandle;
    g_handleReleases = 0;
    OpcUa_Key_Clear(&handle);
    OpcUa_Key_Clear(&handle); /* the handle is not released twice */
    EXPECT_EQ(g_handleReleases, 1);
    EXPECT_EQ(handle.Key.Data, nullptr);
    EXPECT_EQ(handle.Type, 0u);
}

/* Records the bytes of one watched block as they are when it is freed. */
struct FreeWatch {
    // Static members, because the replacement for MemFree has to convert to a plain function
    // pointer and so cannot capture locals.
    static inline const OpcUa_Byte* watched = nullptr;
    static inline size_t length = 0;
    static inline std::vector<OpcUa_Byte> seen;
};

TEST(CryptoKey, ClearWipesKeyBytesBeforeFreeingThem)
{
    StackTest::StackUp stack;
    OpcUa_Port_CallTable* saved = OpcUa_ProxyStub_g_PlatformLayerCalltable;
    // A full copy with one entry replaced, so all other platform calls still reach their usual
    // functions.
    OpcUa_Port_CallTable watching = *saved;
    watching.MemFree = [](OpcUa_Void* p) {
        if (p != nullptr && p == FreeWatch::watched) {
            const OpcUa_Byte* bytes = static_cast<const OpcUa_Byte*>(p);
            // The content is copied out before the real free below, since the block may not be
            // read afterwards.
            FreeWatch::seen.assign(bytes, bytes + FreeWatch::length);
        }
        OpcUa_P_Memory_Free(p);
    };
    // The local table is now in global use, so every path out of this test must restore the saved
    // one. That is why the loop uses EXPECT: a failing ASSERT would return early and leave a
    // dangling pointer behind.
    OpcUa_ProxyStub_g_PlatformLayerCalltable = &watching;
    for (OpcUa_UInt32 type : {OpcUa_Crypto_KeyType_Symmetric, OpcUa_Crypto_KeyType_Rsa_Private}) {
        OpcUa_Key key = bytesKey(type, 24);
        // Non-zero bytes, so that zeros seen at the free can only come from a wipe.
        std::memset(key.Key.Data, 0x5A, 24);
        FreeWatch::watched = key.Key.Data;
        FreeWatch::length = 24;
        // Drops the result of the previous key type, which would otherwise pass for this one.
        FreeWatch::seen.clear();
        OpcUa_Key_Clear(&key);
        // Fails in two cases: when the bytes were not wiped, and when the block was never freed
        // through the table, because the vector is then empty.
        EXPECT_EQ(FreeWatch::seen, std::vector<OpcUa_Byte>(24, 0)) << type;
    }
    FreeWatch::watched = nullptr;
    OpcUa_ProxyStub_g_PlatformLayerCalltable = saved;
}

TEST(CryptoKey, KeysetClearClearsAllThreeAlsoWhenSomeAreEmpty)
{
    StackTest::StackUp stack; /* key and signature bytes are stack memory */
    OpcUa_SecurityKeyset keyset;
    OpcUa_SecurityKeyset_Initialize(&keyset);
    EXPECT_EQ(keyset.SigningKey.Key.Length, -1);
    EXPECT_EQ(keyset.InitializationVector.Key.Data, nullptr);
    keyset.SigningKey = bytesKey(OpcUa_Crypto_KeyType_Symmetric, 24);
    // The encryption key between these two stays empty, so the clear has to carry on past an empty
    // key to reach this one.
    keyset.InitializationVector = bytesKey(OpcUa_Crypto_KeyType_Symmetric, 16);
    OpcUa_SecurityKeyset_Clear(&keyset);
    for (const OpcUa_Key* key : {&keyset.SigningKey, &keyset.EncryptionKey, &keyset.InitializationVector}) {
        EXPECT_EQ(key->Type, 0u);
        EXPECT_EQ(key->Key.Data, nullptr);
        EXPECT_EQ(key->Key.Length, -1);
    }
    OpcUa_SecurityKeyset_Clear(nullptr);
}

TEST(CryptoSignature, ClearFreesTheBytesAndResetsTheAlgorithm)
{
    StackTest::StackUp stack; /* key and signature bytes are stack memory */
    OpcUa_Signature signature;
    OpcUa_Signature_Initialize(&signature);
    EXPECT_EQ(signature.Algorithm, 0u);
    EXPECT_EQ(signature.Signature.Length, -1);
    // Any non-zero value would do: it only has to differ from the 0 expected after the clear.
    signature.Algorithm = 668;
    signature.Signature.Length = 4;
    signature.Signature.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(4));
    OpcUa_Signature_Clear(&signature);
    EXPECT_EQ(signature.Algorithm, 0u);
    EXPECT_EQ(signature.Signature.Data, nullptr);
    EXPECT_EQ(signature.Signature.Length, -1);
    OpcUa_Signature_Clear(nullptr);
}

}  // namespace

}  // namespace crypto_interfaces_test
