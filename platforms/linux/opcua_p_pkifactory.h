/* The PKI factory: a PKI provider for a certificate store configuration. */
#ifndef OPCUA_P_PKIFACTORY_H_
#define OPCUA_P_PKIFACTORY_H_

#include "opcua_platformdefs.h"
#include "opcua_pki.h"

OPCUA_BEGIN_EXTERN_C

/* Not built yet: each answers BadNotImplemented. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_PKIFactory_CreatePKIProvider(OpcUa_Void* pCertificateStoreConfig,
                                                                  OpcUa_PKIProvider* pProvider);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_PKIFactory_DeletePKIProvider(OpcUa_PKIProvider* pProvider);

OPCUA_END_EXTERN_C

#endif
