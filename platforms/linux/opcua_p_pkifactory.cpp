#include "opcua_p_pkifactory.h"

#include "opcua_p_openssl_pki.h"
#include "opcua_p_openssl_x509.h"

namespace {

void setOpenSslOperations(OpcUa_PKIProvider* provider)
{
    provider->ValidateCertificate = OpcUa_P_OpenSSL_PKI_ValidateCertificate;
    provider->LoadPrivateKeyFromFile = OpcUa_P_OpenSSL_RSA_LoadPrivateKeyFromFile;
    provider->OpenCertificateStore = OpcUa_P_OpenSSL_PKI_OpenCertificateStore;
    provider->SaveCertificate = OpcUa_P_OpenSSL_PKI_SaveCertificate;
    provider->LoadCertificate = OpcUa_P_OpenSSL_PKI_LoadCertificate;
    provider->CloseCertificateStore = OpcUa_P_OpenSSL_PKI_CloseCertificateStore;
    provider->ExtractCertificateData = OpcUa_P_OpenSSL_PKI_ExtractCertificateData;
}

void setNoSecurityOperations(OpcUa_PKIProvider* provider)
{
    provider->ValidateCertificate = OpcUa_P_OpenSSL_PKI_NoSecurity_ValidateCertificate;
    provider->LoadPrivateKeyFromFile = OpcUa_P_OpenSSL_PKI_NoSecurity_LoadPrivateKeyFromFile;
    provider->OpenCertificateStore = OpcUa_P_OpenSSL_PKI_NoSecurity_OpenCertificateStore;
    provider->SaveCertificate = OpcUa_P_OpenSSL_PKI_NoSecurity_SaveCertificate;
    provider->LoadCertificate = OpcUa_P_OpenSSL_PKI_NoSecurity_LoadCertificate;
    provider->CloseCertificateStore = OpcUa_P_OpenSSL_PKI_NoSecurity_CloseCertificateStore;
    provider->ExtractCertificateData = OpcUa_P_OpenSSL_PKI_NoSecurity_ExtractCertificateData;
}

template <typename Operation>
void takeOverride(Operation*& slot, Operation* replacement)
{
    if (replacement != nullptr) {
        slot = replacement;
    }
}

}  // namespace

OPCUA_BEGIN_EXTERN_C

OpcUa_StatusCode OpcUa_P_PKIFactory_CreatePKIProvider(OpcUa_Void* pCertificateStoreConfig,
                                                     OpcUa_PKIProvider* pProvider)
{
    if (pCertificateStoreConfig == OpcUa_Null || pProvider == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    const OpcUa_P_PKI_StoreConfig* config = static_cast<const OpcUa_P_PKI_StoreConfig*>(pCertificateStoreConfig);
    pProvider->Handle = pCertificateStoreConfig;
    switch (config->PkiType) {
    case OpcUa_P_PKI_Type_Override: {
        const OpcUa_PKIProvider* replacement = static_cast<const OpcUa_PKIProvider*>(config->Override);
        if (replacement == OpcUa_Null) {
            return OpcUa_BadInvalidArgument;
        }
        setOpenSslOperations(pProvider);
        takeOverride(pProvider->ValidateCertificate, replacement->ValidateCertificate);
        takeOverride(pProvider->LoadPrivateKeyFromFile, replacement->LoadPrivateKeyFromFile);
        takeOverride(pProvider->OpenCertificateStore, replacement->OpenCertificateStore);
        takeOverride(pProvider->SaveCertificate, replacement->SaveCertificate);
        takeOverride(pProvider->LoadCertificate, replacement->LoadCertificate);
        takeOverride(pProvider->CloseCertificateStore, replacement->CloseCertificateStore);
        takeOverride(pProvider->ExtractCertificateData, replacement->ExtractCertificateData);
        return OpcUa_Good;
    }
    case OpcUa_P_PKI_Type_OpenSSL:
        setOpenSslOperations(pProvider);
        return OpcUa_Good;
    case OpcUa_P_PKI_Type_None:
        setNoSecurityOperations(pProvider);
        return OpcUa_Good;
    default:
        return OpcUa_BadNotSupported;
    }
}

OpcUa_StatusCode OpcUa_P_PKIFactory_DeletePKIProvider(OpcUa_PKIProvider* pProvider)
{
    if (pProvider == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    pProvider->Handle = OpcUa_Null;
    pProvider->ValidateCertificate = OpcUa_Null;
    pProvider->LoadPrivateKeyFromFile = OpcUa_Null;
    pProvider->OpenCertificateStore = OpcUa_Null;
    pProvider->SaveCertificate = OpcUa_Null;
    pProvider->LoadCertificate = OpcUa_Null;
    pProvider->CloseCertificateStore = OpcUa_Null;
    pProvider->ExtractCertificateData = OpcUa_Null;
    return OpcUa_Good;
}

OpcUa_StringA OpcUa_P_PKIFactory_GetDHParamFileName(OpcUa_Void* pCertificateStoreConfig)
{
    const OpcUa_P_PKI_StoreConfig* config = static_cast<const OpcUa_P_PKI_StoreConfig*>(pCertificateStoreConfig);
    if (config == OpcUa_Null || (config->Flags & OpcUa_P_PKI_Flag_DhParamFile) == 0) {
        return OpcUa_Null;
    }
    switch (config->PkiType) {
    case OpcUa_P_PKI_Type_OpenSSL:
        return static_cast<OpcUa_StringA>(config->Override);
    case OpcUa_P_PKI_Type_Override:
        if (config->Override == OpcUa_Null) {
            return OpcUa_Null;
        }
        return static_cast<OpcUa_StringA>(static_cast<const OpcUa_PKIProvider*>(config->Override)->Handle);
    default:
        return OpcUa_Null;
    }
}

OpcUa_StatusCode OpcUa_P_OpenSSL_PKI_NoSecurity_ValidateCertificate(OpcUa_PKIProvider*, OpcUa_ByteString*,
                                                                   OpcUa_Void*, OpcUa_Int32*)
{
    return OpcUa_BadNotSupported;
}

OpcUa_StatusCode OpcUa_P_OpenSSL_PKI_NoSecurity_LoadPrivateKeyFromFile(OpcUa_StringA, OpcUa_P_FileFormat,
                                                                      OpcUa_StringA, OpcUa_ByteString*)
{
    return OpcUa_BadNotSupported;
}

OpcUa_StatusCode OpcUa_P_OpenSSL_PKI_NoSecurity_OpenCertificateStore(OpcUa_PKIProvider*, OpcUa_Void**)
{
    return OpcUa_BadNotSupported;
}

OpcUa_StatusCode OpcUa_P_OpenSSL_PKI_NoSecurity_SaveCertificate(OpcUa_PKIProvider*, OpcUa_ByteString*, OpcUa_Void*,
                                                               OpcUa_Void*)
{
    return OpcUa_BadNotSupported;
}

OpcUa_StatusCode OpcUa_P_OpenSSL_PKI_NoSecurity_LoadCertificate(OpcUa_PKIProvider*, OpcUa_Void*, OpcUa_Void*,
                                                               OpcUa_ByteString*)
{
    return OpcUa_BadNotSupported;
}

OpcUa_StatusCode OpcUa_P_OpenSSL_PKI_NoSecurity_CloseCertificateStore(OpcUa_PKIProvider*, OpcUa_Void**)
{
    return OpcUa_BadNotSupported;
}

OpcUa_StatusCode OpcUa_P_OpenSSL_PKI_NoSecurity_ExtractCertificateData(OpcUa_ByteString*, OpcUa_ByteString*,
                                                                      OpcUa_ByteString*, OpcUa_ByteString*,
                                                                      OpcUa_ByteString*, OpcUa_ByteString*,
                                                                      OpcUa_ByteString*, OpcUa_UInt32*,
                                                                      OpcUa_UInt32*)
{
    return OpcUa_BadNotSupported;
}

OPCUA_END_EXTERN_C
