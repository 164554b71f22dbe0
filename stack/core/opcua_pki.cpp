/*
 * Lets the layers above call a PKI provider without testing the record or its slots themselves.
 * Each function names one slot by member pointer and returns the status of
 * OpcUaProviderDispatch::call. The store handle obtained through OpenCertificateStore is what
 * validation, loading and saving take, and CloseCertificateStore ends its use.
 */
#include "opcua_pki.h"

#include "opcua_provider_dispatch.h"

OPCUA_BEGIN_EXTERN_C

OpcUa_StatusCode OpcUa_PKIProvider_ValidateCertificate(OpcUa_PKIProvider* a_pProvider,
                                                       OpcUa_ByteString* a_pCertificate,
                                                       OpcUa_Void* a_pCertificateStore,
                                                       OpcUa_Int32* a_pValidationCode)
{
    // The provider is given once but serves twice: the slot is read from it, and it is the slot's
    // own first parameter. The arguments after the member pointer follow the order of the slot's
    // remaining parameters.
    return OpcUaProviderDispatch::call(a_pProvider, &OpcUa_PKIProvider::ValidateCertificate, a_pCertificate, a_pCertificateStore,
                a_pValidationCode);
}

OpcUa_StatusCode OpcUa_PKIProvider_OpenCertificateStore(OpcUa_PKIProvider* a_pProvider,
                                                        OpcUa_Void** a_ppCertificateStore)
{
    return OpcUaProviderDispatch::call(a_pProvider, &OpcUa_PKIProvider::OpenCertificateStore, a_ppCertificateStore);
}

OpcUa_StatusCode OpcUa_PKIProvider_LoadCertificate(OpcUa_PKIProvider* a_pProvider, OpcUa_Void* a_pLoadHandle,
                                                   OpcUa_Void* a_pCertificateStore, OpcUa_ByteString* a_pCertificate)
{
    // Loading takes its handle before the store, saving takes it last. Both are void pointers, so
    // the compiler would not notice a swap.
    return OpcUaProviderDispatch::call(a_pProvider, &OpcUa_PKIProvider::LoadCertificate, a_pLoadHandle, a_pCertificateStore,
                a_pCertificate);
}

OpcUa_StatusCode OpcUa_PKIProvider_SaveCertificate(OpcUa_PKIProvider* a_pProvider, OpcUa_ByteString* a_pCertificate,
                                                   OpcUa_Void* a_pCertificateStore, OpcUa_Void* a_pSaveHandle)
{
    return OpcUaProviderDispatch::call(a_pProvider, &OpcUa_PKIProvider::SaveCertificate, a_pCertificate, a_pCertificateStore,
                a_pSaveHandle);
}

OpcUa_StatusCode OpcUa_PKIProvider_CloseCertificateStore(OpcUa_PKIProvider* a_pProvider,
                                                         OpcUa_Void** a_ppCertificateStore)
{
    // Passes the address of the handle, not the handle, which lets the provider change the
    // caller's variable.
    return OpcUaProviderDispatch::call(a_pProvider, &OpcUa_PKIProvider::CloseCertificateStore, a_ppCertificateStore);
}

OPCUA_END_EXTERN_C
