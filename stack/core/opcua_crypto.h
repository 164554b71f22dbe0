/* The crypto provider record through which the stack reaches the
 * cryptography of one security policy, and the key record. */
#ifndef OPCUA_CRYPTO_H_
#define OPCUA_CRYPTO_H_

#include "opcua_platformdefs.h"

OPCUA_BEGIN_EXTERN_C

typedef struct _OpcUa_Key OpcUa_Key;
typedef struct _OpcUa_CryptoProvider OpcUa_CryptoProvider;

OPCUA_END_EXTERN_C

#endif
