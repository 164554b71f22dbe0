#include "opcua_p_pkifactory.h"

OpcUa_StatusCode OpcUa_P_PKIFactory_CreatePKIProvider(OpcUa_Void* pCertificateStoreConfig,
                                                     OpcUa_PKIProvider* pProvider)
{
    (void)pCertificateStoreConfig;
    (void)pProvider;
    return OpcUa_BadNotImplemented;
}

OpcUa_StatusCode OpcUa_P_PKIFactory_DeletePKIProvider(OpcUa_PKIProvider* pProvider)
{
    (void)pProvider;
    return OpcUa_BadNotImplemented;
}
