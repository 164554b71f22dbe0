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

/* Fills the bytes with random bytes (nonces, keys, GUIDs) from one generator
 * the process shares: a CTR-DRBG (AES-256) under its own lock, seeded and
 * reseeded from OpenSSL's primary generator. OpenSSL's RAND_bytes would make
 * a pair of generators for every thread that draws (about 2.5 kB of heap each,
 * kept until the thread ends): a server with a thread per connection paid
 * that per connection. Where this OpenSSL has no such generator to share, or
 * a generator of the application's own replaced OpenSSL's, RAND_bytes.
 * OpcUa_False when no random bytes could be had (nothing usable is left in
 * the bytes then). */
OPCUA_EXPORT OpcUa_Boolean OpcUa_P_OpenSSL_RandomBytes(OpcUa_Byte* pBytes, OpcUa_UInt32 uCount);

OPCUA_END_EXTERN_C

#endif
