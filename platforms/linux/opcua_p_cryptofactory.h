/* The crypto factory: a crypto provider for a security policy URI. */
#ifndef OPCUA_P_CRYPTOFACTORY_H_
#define OPCUA_P_CRYPTOFACTORY_H_

#include "opcua_platformdefs.h"
#include "opcua_crypto.h"

OPCUA_BEGIN_EXTERN_C

/* Not built yet: each answers BadNotImplemented. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_CryptoFactory_CreateCryptoProvider(OpcUa_StringA Uri,
                                                                        OpcUa_CryptoProvider* pProvider);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_CryptoFactory_DeleteCryptoProvider(OpcUa_CryptoProvider* pProvider);

OPCUA_END_EXTERN_C

#endif
