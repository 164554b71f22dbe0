/* A random generator that always fails, to show that its failures are
 * reported. It replaces the crypto library's generator through its older
 * method interface, the one way to do so after the generator is in use. */
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include <openssl/rand.h>

#include "crypto_test_support.h"

namespace {

int failBytes(unsigned char*, int)
{
    return 0;
}

int failStatus()
{
    return 0;
}

const RAND_METHOD kFailing = {nullptr, failBytes, nullptr, nullptr, failBytes, failStatus};

}  // namespace

namespace CryptoTest {

FailingRandom::FailingRandom()
{
    RAND_set_rand_method(&kFailing);
}

FailingRandom::~FailingRandom()
{
    RAND_set_rand_method(RAND_OpenSSL());
}

}  // namespace CryptoTest
