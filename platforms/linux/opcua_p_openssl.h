/* OpenSSL start-up and shut-down of the platform layer. */
#ifndef OPCUA_P_OPENSSL_H_
#define OPCUA_P_OPENSSL_H_

#include "opcua_platformdefs.h"

OPCUA_BEGIN_EXTERN_C

/* Loads the ciphers, digests, TLS library and error strings without reading
 * OpenSSL's configuration file. OpenSSL 3 guards itself across threads, so no
 * thread-id or locking callback is registered. Bad when OpenSSL refuses. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_OpenSSL_Initialize(OpcUa_Void);

/* Frees the calling thread's OpenSSL state. OpenSSL's global tables stay:
 * the stack may be initialised again within the same process. */
OPCUA_EXPORT OpcUa_Void OpcUa_P_OpenSSL_Cleanup(OpcUa_Void);

/* Kept for callers of the former locking callback; OpenSSL 3 never calls it
 * and it does nothing. */
OPCUA_EXPORT OpcUa_Void OpcUa_P_OpenSSL_LockingHook(OpcUa_Int iMode, OpcUa_Int iLockNumber, const OpcUa_CharA* sFile,
                                                    OpcUa_Int iLine);

/* Frees the calling thread's OpenSSL state (its error queue among it). Every
 * thread that used OpenSSL calls it before it ends. */
OPCUA_EXPORT OpcUa_Void OpcUa_P_OpenSSL_Thread_Cleanup(OpcUa_Void);

/* Adds the bytes to OpenSSL's random generator. BadInvalidArgument for a
 * negative count or for null bytes with a count above 0. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_OpenSSL_SeedPRNG(OpcUa_Byte* seed, OpcUa_Int bytes);

OPCUA_END_EXTERN_C

#endif
