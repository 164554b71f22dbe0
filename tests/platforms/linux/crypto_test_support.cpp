/* The failing random generator replaces the crypto library's generator
 * through its older method interface, the one way to do so after the
 * generator is in use; hence the deprecated declarations are allowed here. */
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include <openssl/rand.h>

#include "crypto_test_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "opcua_p_openssl_x509.h"

namespace {

// OpenSSL takes a result of 0 as failure; the buffer stays unwritten.
int failBytes(unsigned char*, int)
{
    return 0;
}

int failStatus()
{
    return 0;
}

// Seeding, cleanup and adding entropy have no handler; both byte requests and the status query
// fail.
const RAND_METHOD kFailing = {nullptr, failBytes, nullptr, nullptr, failBytes, failStatus};

}  // namespace

namespace CryptoTest {

// The method is set for the whole process, so other threads lose their random numbers too.
FailingRandom::FailingRandom()
{
    RAND_set_rand_method(&kFailing);
}

// Puts back OpenSSL's built-in method, not whichever was set before.
FailingRandom::~FailingRandom()
{
    RAND_set_rand_method(RAND_OpenSSL());
}

// The lock is held during generation, so two threads asking for the same size make one pair.
// Returned references stay valid because a std::map does not move its entries when others are
// added.
const RsaKeyPair& rsaKeyPair(OpcUa_UInt32 bits)
{
    static std::mutex mutex;
    static std::map<OpcUa_UInt32, RsaKeyPair> pairs;
    std::lock_guard<std::mutex> lock(mutex);
    auto found = pairs.find(bits);
    if (found != pairs.end()) {
        return found->second;
    }
    Provider provider(OpcUa_SecurityPolicy_Basic128Rsa15); /* 1024 to 4096 bits */
    OwnedKey publicKey, privateKey;
    EXPECT_EQ(OpcUa_P_OpenSSL_RSA_GenerateKeys(provider.get(), bits, &publicKey.value, &privateKey.value),
              OpcUa_Good);
    RsaKeyPair& pair = pairs[bits];
    pair.publicDer = publicKey.bytes();
    pair.privateDer = privateKey.bytes();
    return pair;
}

bool run(const std::string& commandLine)
{
    return std::system((commandLine + " >/dev/null 2>&1").c_str()) == 0;
}

TempDir::TempDir()
{
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/ostrik-crypto-XXXXXX";
    // mkdtemp replaces the X letters in place, so it needs a writable buffer. On failure m_path
    // stays empty, and the destructor then removes nothing.
    if (mkdtemp(&pattern[0]) != nullptr) {
        m_path = pattern;
    }
    EXPECT_FALSE(m_path.empty());
}

TempDir::~TempDir()
{
    if (!m_path.empty()) {
        run("rm -rf '" + m_path + "'");
    }
}

void TempDir::write(const std::string& name, const Bytes& bytes) const
{
    std::ofstream out(path(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    EXPECT_TRUE(out.good()) << name;
}

// A file that cannot be opened gives an empty result without a test failure.
Bytes TempDir::read(const std::string& name) const
{
    std::ifstream in(path(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace CryptoTest
