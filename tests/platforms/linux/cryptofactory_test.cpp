/*
 * Checks which lengths, algorithm numbers and functions the crypto factory puts into a provider
 * record for each security policy, and what it leaves there on refusal and after deletion. The
 * expected values of the three secured policies stand in kPolicies, which the creation test walks
 * through and the deletion test reads again. Most tests hold the record in a Provider, which
 * zeroes it before creation and deletes it at scope end; the tests on null arguments and deletion
 * use a bare record, because they need their own start contents or explicit deletes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "crypto_test_support.h"
#include "opcua_p_cryptofactory.h"
#include "opcua_p_openssl_rsa.h"
#include "opcua_p_openssl_symmetric.h"
#include "opcua_p_openssl_x509.h"

namespace cryptofactory_test {

using CryptoTest::Provider;

namespace {

// One row of expectations: the policy, its numbers and the functions that can differ between
// policies. Functions that are the same for the three policies are not listed here but checked
// directly in the test.
struct PolicyExpectation {
    const char* uri;
    // The first five are lengths in bytes, the sixth the symmetric signature length, the last four
    // algorithm ids. expectNumbers relies on this order, and the checks of the Handle record use
    // indexes 0 to 4.
    OpcUa_Int32 numbers[10]; /* the provider's ten integer fields in record order */
    OpcUa_Crypto_PfnDeriveKey* deriveKey;
    OpcUa_Crypto_PfnSymmetricCipher* symmetricEncrypt;
    OpcUa_Crypto_PfnSymmetricCipher* symmetricDecrypt;
    OpcUa_Crypto_PfnAsymmetricCipher* asymmetricEncrypt;
    OpcUa_Crypto_PfnAsymmetricCipher* asymmetricDecrypt;
    OpcUa_Crypto_PfnSymmetricSignature* symmetricSign;
    OpcUa_Crypto_PfnSymmetricSignature* symmetricVerify;
    OpcUa_Crypto_PfnAsymmetricSignature* asymmetricSign;
    OpcUa_Crypto_PfnAsymmetricSignature* asymmetricVerify;
};

// The asymmetric key limits are bytes: 128 to 512 means RSA keys of 1024 to 4096 bits, and the 256
// of Basic256Sha256 raises the minimum to 2048 bits. The order of the rows matters, as the
// deletion test takes Basic256 by index 1.
const PolicyExpectation kPolicies[] = {
    {OpcUa_SecurityPolicy_Basic128Rsa15, {16, 128, 512, 16, 16, 20, 6, 3, 8, 1}, OpcUa_P_OpenSSL_Random_Key_Derive,
     OpcUa_P_OpenSSL_AES_128_CBC_Encrypt, OpcUa_P_OpenSSL_AES_128_CBC_Decrypt, OpcUa_P_OpenSSL_RSA_PKCS1_V15_Encrypt,
     OpcUa_P_OpenSSL_RSA_PKCS1_V15_Decrypt, OpcUa_P_OpenSSL_HMAC_SHA1_Sign, OpcUa_P_OpenSSL_HMAC_SHA1_Verify,
     OpcUa_P_OpenSSL_RSA_PKCS1_V15_SHA1_Sign, OpcUa_P_OpenSSL_RSA_PKCS1_V15_SHA1_Verify},
    {OpcUa_SecurityPolicy_Basic256, {32, 128, 512, 32, 24, 20, 6, 4, 8, 2}, OpcUa_P_OpenSSL_Random_Key_Derive,
     OpcUa_P_OpenSSL_AES_256_CBC_Encrypt, OpcUa_P_OpenSSL_AES_256_CBC_Decrypt, OpcUa_P_OpenSSL_RSA_OAEP_Encrypt,
     OpcUa_P_OpenSSL_RSA_OAEP_Decrypt, OpcUa_P_OpenSSL_HMAC_SHA1_Sign, OpcUa_P_OpenSSL_HMAC_SHA1_Verify,
     OpcUa_P_OpenSSL_RSA_PKCS1_V15_SHA1_Sign, OpcUa_P_OpenSSL_RSA_PKCS1_V15_SHA1_Verify},
    {OpcUa_SecurityPolicy_Basic256Sha256, {32, 256, 512, 32, 32, 32, 7, 4, 9, 2},
     OpcUa_P_OpenSSL_Random_Key_PSHA256_Derive, OpcUa_P_OpenSSL_AES_256_CBC_Encrypt,
     OpcUa_P_OpenSSL_AES_256_CBC_Decrypt, OpcUa_P_OpenSSL_RSA_OAEP_Encrypt, OpcUa_P_OpenSSL_RSA_OAEP_Decrypt,
     OpcUa_P_OpenSSL_HMAC_SHA256_Sign, OpcUa_P_OpenSSL_HMAC_SHA256_Verify, OpcUa_P_OpenSSL_RSA_PKCS1_V15_SHA256_Sign,
     OpcUa_P_OpenSSL_RSA_PKCS1_V15_SHA256_Verify},
};

// Gathers the fields in the order of PolicyExpectation::numbers, so a failure reported as field 4
// is DerivedSignatureKeyLength. A new integer field has to be added here and in each row at the
// same position.
void expectNumbers(const OpcUa_CryptoProvider& p, const OpcUa_Int32 (&n)[10])
{
    const OpcUa_Int32 actual[10] = {p.SymmetricKeyLength,
                                    p.MinimumAsymmetricKeyLength,
                                    p.MaximumAsymmetricKeyLength,
                                    p.DerivedEncryptionKeyLength,
                                    p.DerivedSignatureKeyLength,
                                    p.SymmetricSignatureLength,
                                    p.AsymmetricSignatureAlgorithmId,
                                    p.AsymmetricEncryptionAlgorithmId,
                                    p.SymmetricSignatureAlgorithmId,
                                    p.SymmetricEncryptionAlgorithmId};
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(actual[i], n[i]) << "field " << i;
    }
}

// Compares raw bytes, padding included, so it suits a record that was cleared with memset
// beforehand, as Provider does.
bool isAllZero(const OpcUa_CryptoProvider& p)
{
    OpcUa_CryptoProvider zero;
    std::memset(&zero, 0, sizeof(zero));
    return std::memcmp(&p, &zero, sizeof(zero)) == 0;
}

TEST(CryptoFactory, SecuredPoliciesGetTheirLengthsAlgorithmsAndOperations)
{
    for (const PolicyExpectation& e : kPolicies) {
        // Adds the policy URI to the failure messages, as the same checks run for each row.
        SCOPED_TRACE(e.uri);
        Provider p(e.uri);
        ASSERT_EQ(p.status(), OpcUa_Good);
        EXPECT_STREQ(p->Name, e.uri);
        expectNumbers(*p.get(), e.numbers);
        // Handle points to a second record that repeats the first five numbers. The test compares
        // both with the same row, so the two cannot drift apart.
        const auto* lengths = static_cast<const OpcUa_P_CryptoPolicyLengths*>(p->Handle);
        ASSERT_NE(lengths, nullptr);
        EXPECT_EQ(lengths->uSymmetricKeyLength, e.numbers[0]);
        EXPECT_EQ(lengths->uMinimumAsymmetricKeyLength, e.numbers[1]);
        EXPECT_EQ(lengths->uMaximumAsymmetricKeyLength, e.numbers[2]);
        EXPECT_EQ(lengths->uDerivedEncryptionKeyLength, e.numbers[3]);
        EXPECT_EQ(lengths->uDerivedSignatureKeyLength, e.numbers[4]);

        // From here on function addresses are compared, not results: the operations themselves are
        // not run.
        EXPECT_EQ(p->GenerateKey, OpcUa_P_OpenSSL_Random_Key_Generate);
        EXPECT_EQ(p->DeriveKey, e.deriveKey);
        EXPECT_EQ(p->DeriveChannelKeysets, OpcUa_P_OpenSSL_DeriveChannelKeysets);
        EXPECT_EQ(p->GenerateAsymmetricKeypair, OpcUa_P_OpenSSL_GenerateAsymmetricKeyPair);
        EXPECT_EQ(p->GetAsymmetricKeyLength, OpcUa_P_OpenSSL_RSA_Public_GetKeyLength);
        EXPECT_EQ(p->CreateCertificate, OpcUa_P_OpenSSL_X509_SelfSigned_Custom_Create);
        EXPECT_EQ(p->GetPublicKeyFromCert, OpcUa_P_OpenSSL_X509_GetPublicKey);
        EXPECT_EQ(p->GetSignatureFromCert, OpcUa_P_OpenSSL_X509_GetSignature);
        EXPECT_EQ(p->GetCertificateThumbprint, OpcUa_P_OpenSSL_X509_GetCertificateThumbprint);
        EXPECT_EQ(p->SymmetricEncrypt, e.symmetricEncrypt);
        EXPECT_EQ(p->SymmetricDecrypt, e.symmetricDecrypt);
        EXPECT_EQ(p->AsymmetricEncrypt, e.asymmetricEncrypt);
        EXPECT_EQ(p->AsymmetricDecrypt, e.asymmetricDecrypt);
        EXPECT_EQ(p->SymmetricSign, e.symmetricSign);
        EXPECT_EQ(p->SymmetricVerify, e.symmetricVerify);
        EXPECT_EQ(p->AsymmetricSign, e.asymmetricSign);
        EXPECT_EQ(p->AsymmetricVerify, e.asymmetricVerify);
    }
}

// A provider for the None policy still has its slots filled, so callers can call them without
// testing for null and get BadNotSupported. Its numbers are all 0 and it has no Handle record.
TEST(CryptoFactory, NonePolicyHasNoNumbersAndRefusesEveryOperation)
{
    Provider p(OpcUa_SecurityPolicy_None);
    ASSERT_EQ(p.status(), OpcUa_Good);
    EXPECT_STREQ(p->Name, OpcUa_SecurityPolicy_None);
    EXPECT_EQ(p->Handle, nullptr);
    expectNumbers(*p.get(), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0});

    OpcUa_CryptoProvider* c = p.get();
    OpcUa_Key key;
    OpcUa_Key_Initialize(&key);
    // A length of -1 with no data is the null byte string, as opposed to an empty one of length 0.
    OpcUa_ByteString bytes = {-1, nullptr};
    OpcUa_Byte buffer[16] = {};
    OpcUa_UInt32 length = 0;
    // The signature and keyset are passed without being set, so the operations have to refuse
    // before reading them.
    OpcUa_Signature signature;
    OpcUa_SecurityKeyset keyset;
    // The calls run in list order, so the operation number in a failure message is the position
    // here: 0 is GenerateKey, 9 is SymmetricEncrypt. The last entry calls the refusing key length
    // function directly instead of through the record.
    const OpcUa_StatusCode answers[] = {
        c->GenerateKey(c, 16, &key),
        c->DeriveKey(c, bytes, bytes, 16, &key),
        c->DeriveChannelKeysets(c, bytes, bytes, -1, &keyset, &keyset),
        c->GenerateAsymmetricKeypair(c, OpcUa_Crypto_Rsa_Id, 2048, &key, &key),
        c->GetAsymmetricKeyLength(c, key, &length),
        c->CreateCertificate(c, 0, 1, nullptr, 0, key, nullptr, 0, 256, key, &bytes),
        c->GetPublicKeyFromCert(c, &bytes, nullptr, &key),
        c->GetSignatureFromCert(c, &bytes, &signature),
        c->GetCertificateThumbprint(c, &bytes, &bytes),
        c->SymmetricEncrypt(c, buffer, 16, &key, buffer, buffer, &length),
        c->SymmetricDecrypt(c, buffer, 16, &key, buffer, buffer, &length),
        c->AsymmetricEncrypt(c, buffer, 16, &key, buffer, &length),
        c->AsymmetricDecrypt(c, buffer, 16, &key, buffer, &length),
        c->SymmetricSign(c, buffer, 16, &key, &bytes),
        c->SymmetricVerify(c, buffer, 16, &key, &bytes),
        c->AsymmetricSign(c, bytes, &key, &bytes),
        c->AsymmetricVerify(c, bytes, &key, &bytes),
        OpcUa_P_OpenSSL_NoSecurity_GetAsymmetricKeyLength(c, key, &length),
    };
    for (size_t i = 0; i < sizeof(answers) / sizeof(answers[0]); ++i) {
        EXPECT_EQ(answers[i], OpcUa_BadNotSupported) << "operation " << i;
    }
}

// The rejected texts catch partial comparisons in both directions: Basic256Sha2 begins with a
// known name and is itself the beginning of a longer one. Others differ in letter case, by one
// trailing character or by the missing URI base.
TEST(CryptoFactory, PolicyUrisMatchOnlyWhole)
{
    const std::string base = "http://opcfoundation.org/UA/SecurityPolicy#";
    const std::string rejected[] = {
        base + "Basic256 ",
        base + "Basic256/",
        base + "Basic256Sha2",
        base + "Basic256Sha256x",
        base + "Basic128Rsa15#",
        base + "None ",
        base + "basic256",
        base + "Basic",
        base + "Aes128_Sha256_RsaOaep",
        "",
        "Basic256",
    };
    for (const std::string& uri : rejected) {
        Provider p(uri.c_str());
        EXPECT_EQ(p.status(), OpcUa_BadSecurityPolicyRejected) << uri;
        // Provider cleared the record before the call, so this shows that a refused policy leaves
        // no name, number or function behind.
        EXPECT_TRUE(isAllZero(*p.get())) << uri;
    }
}

TEST(CryptoFactory, NameIsAnOwnCopyOfTheUri)
{
    std::string uri = OpcUa_SecurityPolicy_Basic256Sha256;
    Provider p(uri.c_str());
    ASSERT_EQ(p.status(), OpcUa_Good);
    // Overwrites the caller's last character, a 6, after creation. If the record kept the caller's
    // pointer, the name would now end in X.
    uri[uri.size() - 1] = 'X';
    EXPECT_STREQ(p->Name, OpcUa_SecurityPolicy_Basic256Sha256);
}

// The record is filled with 0xAB instead of zeros, so that even clearing it before the argument
// check would show up.
TEST(CryptoFactory, NullArgumentsLeaveTheRecordUntouched)
{
    OpcUa_CryptoProvider provider;
    std::memset(&provider, 0xAB, sizeof(provider));
    EXPECT_EQ(OpcUa_P_CryptoFactory_CreateCryptoProvider(nullptr, &provider), OpcUa_BadInvalidArgument);
    for (size_t i = 0; i < sizeof(provider); ++i) {
        // Stops at the first changed byte; otherwise one cleared record would report a failure for
        // each of its bytes.
        ASSERT_EQ(reinterpret_cast<const unsigned char*>(&provider)[i], 0xAB);
    }
    EXPECT_EQ(OpcUa_P_CryptoFactory_CreateCryptoProvider(const_cast<char*>(OpcUa_SecurityPolicy_None), nullptr),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_P_CryptoFactory_DeleteCryptoProvider(nullptr), OpcUa_BadInvalidArgument);
}

TEST(CryptoFactory, DeleteFreesAndEmptiesTheSlotsButKeepsTheNumbers)
{
    OpcUa_CryptoProvider provider;
    ASSERT_EQ(OpcUa_P_CryptoFactory_CreateCryptoProvider(const_cast<char*>(OpcUa_SecurityPolicy_Basic256), &provider),
              OpcUa_Good);
    EXPECT_EQ(OpcUa_P_CryptoFactory_DeleteCryptoProvider(&provider), OpcUa_Good);
    // A second delete of the same record also succeeds, because the first one set the pointers it
    // frees to null. Without that, the name would be freed twice.
    EXPECT_EQ(OpcUa_P_CryptoFactory_DeleteCryptoProvider(&provider), OpcUa_Good);
    EXPECT_EQ(provider.Name, nullptr);
    EXPECT_EQ(provider.Handle, nullptr);
    expectNumbers(provider, kPolicies[1].numbers);
    OpcUa_CryptoProvider emptySlots;
    std::memset(&emptySlots, 0, sizeof(emptySlots));
    // Everything from GenerateKey to the end of the record has to be zero. The numbers must stay
    // in front of that field, or this comparison would clash with the check that they survive.
    const size_t slotsStart = offsetof(OpcUa_CryptoProvider, GenerateKey);
    EXPECT_EQ(std::memcmp(reinterpret_cast<const char*>(&provider) + slotsStart,
                          reinterpret_cast<const char*>(&emptySlots) + slotsStart, sizeof(provider) - slotsStart),
              0);
}

}  // namespace

}  // namespace cryptofactory_test
