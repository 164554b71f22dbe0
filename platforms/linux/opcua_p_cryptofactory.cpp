#include "opcua_p_cryptofactory.h"

OpcUa_StatusCode OpcUa_P_CryptoFactory_CreateCryptoProvider(OpcUa_StringA Uri, OpcUa_CryptoProvider* pProvider)
{
    (void)Uri;
    (void)pProvider;
    return OpcUa_BadNotImplemented;
}

OpcUa_StatusCode OpcUa_P_CryptoFactory_DeleteCryptoProvider(OpcUa_CryptoProvider* pProvider)
{
    (void)pProvider;
    return OpcUa_BadNotImplemented;
}
