#include "opcua_p_openssl.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <mutex>

namespace {

/* The process's shared generator, made at the first draw; null where this
 * OpenSSL cannot make one (the draws then take RAND_bytes). Kept to the
 * process's end: OpenSSL is never cleaned up either. */
EVP_RAND_CTX* g_sharedRandom = OpcUa_Null;
std::once_flag g_sharedRandomOnce;

void MakeSharedRandom()
{
    EVP_RAND_CTX* parent = RAND_get0_primary(OpcUa_Null);
    EVP_RAND* kind = parent != OpcUa_Null ? EVP_RAND_fetch(OpcUa_Null, "CTR-DRBG", OpcUa_Null) : OpcUa_Null;
    if (kind == OpcUa_Null)
    {
        ERR_clear_error();
        return;
    }
    EVP_RAND_CTX* shared = EVP_RAND_CTX_new(kind, parent);
    EVP_RAND_free(kind);
    char cipher[] = "AES-256-CTR";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_DRBG_PARAM_CIPHER, cipher, 0),
                           OSSL_PARAM_construct_end()};
    if (shared == OpcUa_Null || EVP_RAND_enable_locking(shared) != 1 ||
        EVP_RAND_instantiate(shared, 256, 0, OpcUa_Null, 0, params) != 1)
    {
        EVP_RAND_CTX_free(shared);
        ERR_clear_error();
        return;
    }
    g_sharedRandom = shared;
}

/* Whether RAND_bytes would draw from OpenSSL's own generators: an
 * application (or an engine) that put a generator of its own in their place,
 * through the older method interface, keeps getting its bytes from it. That
 * interface is deprecated, and it is only asked here, as RAND_bytes itself
 * asks it. */
bool OwnGeneratorInPlace()
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return RAND_get_rand_method() == RAND_OpenSSL();
#pragma GCC diagnostic pop
}

} // namespace

OpcUa_Boolean OpcUa_P_OpenSSL_RandomBytes(OpcUa_Byte* pBytes, OpcUa_UInt32 uCount)
{
    if (uCount == 0)
    {
        return OpcUa_True;
    }
    if (pBytes == OpcUa_Null)
    {
        return OpcUa_False;
    }
    std::call_once(g_sharedRandomOnce, MakeSharedRandom);
    if (g_sharedRandom == OpcUa_Null || !OwnGeneratorInPlace())
    {
        if (uCount <= 0x7FFFFFFFu && RAND_bytes(pBytes, (int)uCount) == 1)
        {
            return OpcUa_True;
        }
        OPENSSL_cleanse(pBytes, uCount);
        return OpcUa_False;
    }
    /* a generator answers a request of limited size (64 kB for a CTR-DRBG) */
    const OpcUa_UInt32 most = 4096;
    OpcUa_UInt32 uDone = 0;
    while (uDone < uCount)
    {
        const OpcUa_UInt32 piece = uCount - uDone > most ? most : uCount - uDone;
        if (EVP_RAND_generate(g_sharedRandom, pBytes + uDone, piece, 256, 0, OpcUa_Null, 0) != 1)
        {
            /* the pieces already drawn are not handed out as half a key either */
            OPENSSL_cleanse(pBytes, uCount);
            ERR_clear_error();
            return OpcUa_False;
        }
        uDone += piece;
    }
    return OpcUa_True;
}

OpcUa_StatusCode OpcUa_P_OpenSSL_Initialize(OpcUa_Void)
{
    const uint64_t options = OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS |
                             OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS |
                             OPENSSL_INIT_NO_LOAD_CONFIG;
    if (OPENSSL_init_ssl(options, OpcUa_Null) != 1)
    {
        return OpcUa_Bad;
    }
    return OpcUa_Good;
}

OpcUa_Void OpcUa_P_OpenSSL_Cleanup(OpcUa_Void)
{
    /* never OPENSSL_cleanup(): OpenSSL could not be started again afterwards */
    OPENSSL_thread_stop();
}

OpcUa_Void OpcUa_P_OpenSSL_LockingHook(OpcUa_Int iMode, OpcUa_Int iLockNumber, const OpcUa_CharA* sFile,
                                       OpcUa_Int iLine)
{
    (void)iMode;
    (void)iLockNumber;
    (void)sFile;
    (void)iLine;
}

OpcUa_Void OpcUa_P_OpenSSL_Thread_Cleanup(OpcUa_Void)
{
    OPENSSL_thread_stop();
}

OpcUa_StatusCode OpcUa_P_OpenSSL_SeedPRNG(OpcUa_Byte* seed, OpcUa_Int bytes)
{
    if (bytes < 0 || (seed == OpcUa_Null && bytes > 0))
    {
        return OpcUa_BadInvalidArgument;
    }
    if (bytes > 0)
    {
        RAND_seed(seed, bytes);
    }
    return OpcUa_Good;
}
