#include "opcua_p_openssl.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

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
