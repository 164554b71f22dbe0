/* Helpers of the platform crypto tests: providers made by the factory,
 * owning byte strings and keys, fixture files and hex texts. */
#ifndef OSTRIK_TESTS_CRYPTO_TEST_SUPPORT_H_
#define OSTRIK_TESTS_CRYPTO_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "opcua_crypto.h"
#include "opcua_p_cryptofactory.h"
#include "opcua_p_memory.h"

namespace CryptoTest {

using Bytes = std::vector<OpcUa_Byte>;

/* A provider for a policy URI, deleted at scope end. */
class Provider {
public:
    explicit Provider(const char* uri)
    {
        std::memset(&m_provider, 0, sizeof(m_provider));
        m_status = OpcUa_P_CryptoFactory_CreateCryptoProvider(const_cast<char*>(uri), &m_provider);
    }
    ~Provider() { OpcUa_P_CryptoFactory_DeleteCryptoProvider(&m_provider); }
    Provider(const Provider&) = delete;
    Provider& operator=(const Provider&) = delete;

    OpcUa_CryptoProvider* get() { return &m_provider; }
    OpcUa_CryptoProvider* operator->() { return &m_provider; }
    OpcUa_StatusCode status() const { return m_status; }

private:
    OpcUa_CryptoProvider m_provider;
    OpcUa_StatusCode m_status;
};

/* Platform memory handed out by the operations, freed at scope end. */
struct OwnedBytes {
    OpcUa_ByteString value = {-1, nullptr};
    OwnedBytes() = default;
    OwnedBytes(const OwnedBytes&) = delete;
    OwnedBytes& operator=(const OwnedBytes&) = delete;
    ~OwnedBytes() { OpcUa_P_Memory_Free(value.Data); }
    OpcUa_ByteString* ptr() { return &value; }
    Bytes bytes() const
    {
        return value.Data == nullptr ? Bytes() : Bytes(value.Data, value.Data + value.Length);
    }
};

struct OwnedKey {
    OpcUa_Key value;
    OwnedKey() { OpcUa_Key_Initialize(&value); }
    OwnedKey(const OwnedKey&) = delete;
    OwnedKey& operator=(const OwnedKey&) = delete;
    ~OwnedKey() { OpcUa_P_Memory_Free(value.Key.Data); }
    Bytes bytes() const
    {
        return value.Key.Data == nullptr ? Bytes() : Bytes(value.Key.Data, value.Key.Data + value.Key.Length);
    }
};

/* A key record over caller bytes (not owned). */
inline OpcUa_Key keyOver(Bytes& bytes, OpcUa_UInt32 type = OpcUa_Crypto_KeyType_Symmetric)
{
    OpcUa_Key key;
    OpcUa_Key_Initialize(&key);
    key.Type = type;
    key.Key.Length = static_cast<OpcUa_Int32>(bytes.size());
    key.Key.Data = bytes.data();
    return key;
}

inline OpcUa_ByteString bytesOver(Bytes& bytes)
{
    return OpcUa_ByteString{static_cast<OpcUa_Int32>(bytes.size()), bytes.data()};
}

inline Bytes fromHex(const std::string& hex)
{
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<OpcUa_Byte>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

inline std::string toHex(const Bytes& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (OpcUa_Byte b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

inline std::string fixturePath(const std::string& name)
{
    return std::string(OSTRIK_TEST_SOURCE_DIR) + "/platforms/linux/data/" + name;
}

inline Bytes readFixture(const std::string& name)
{
    std::ifstream in(fixturePath(name), std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string readFixtureText(const std::string& name)
{
    Bytes bytes = readFixture(name);
    std::string text(bytes.begin(), bytes.end());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

/* An RSA key pair made by the platform's own key generation, once per test
 * program and size (key generation is slow under the sanitizers). */
struct RsaKeyPair {
    mutable Bytes publicDer;
    mutable Bytes privateDer;
    OpcUa_Key publicKey() const { return keyOver(publicDer, OpcUa_Crypto_KeyType_Rsa_Public); }
    OpcUa_Key privateKey() const { return keyOver(privateDer, OpcUa_Crypto_KeyType_Rsa_Private); }
};
const RsaKeyPair& rsaKeyPair(OpcUa_UInt32 bits);

/* Runs a shell command line; true when it exits with 0. */
bool run(const std::string& commandLine);

/* A fresh directory under the system's temporary directory, removed with its
 * files at scope end. */
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string path(const std::string& name) const { return m_path + "/" + name; }
    void write(const std::string& name, const Bytes& bytes) const;
    Bytes read(const std::string& name) const;

private:
    std::string m_path;
};

/* While alive, the crypto library's random generator fails every request. */
class FailingRandom {
public:
    FailingRandom();
    ~FailingRandom();
    FailingRandom(const FailingRandom&) = delete;
    FailingRandom& operator=(const FailingRandom&) = delete;
};

}  // namespace CryptoTest

#endif
