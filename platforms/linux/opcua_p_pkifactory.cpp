/*
 * Builds a PKI provider, a record of a Handle and seven operation slots, from a store
 * configuration. The configuration's type selects one of two constant tables, which is copied into
 * the caller's record; for the override type, the caller's non-null slots are then laid over the
 * OpenSSL ones. The Handle keeps pointing at the configuration itself, so the configuration must
 * outlive the provider's use of it. Nothing is allocated here, and deleting a provider only clears
 * its record.
 */
#include "opcua_p_pkifactory.h"

#include "opcua_p_openssl_pki.h"
#include "opcua_p_openssl_x509.h"

namespace {

// The initializers are positional and must follow the member order of OpcUa_PKIProvider. The
// Handle is null here because takeOperations keeps the one already in the target record.
const OpcUa_PKIProvider kOpenSslOperations = {
    OpcUa_Null,
    OpcUa_P_OpenSSL_PKI_ValidateCertificate,
    OpcUa_P_OpenSSL_RSA_LoadPrivateKeyFromFile,
    OpcUa_P_OpenSSL_PKI_OpenCertificateStore,
    OpcUa_P_OpenSSL_PKI_SaveCertificate,
    OpcUa_P_OpenSSL_PKI_LoadCertificate,
    OpcUa_P_OpenSSL_PKI_CloseCertificateStore,
    OpcUa_P_OpenSSL_PKI_ExtractCertificateData,
};

const OpcUa_PKIProvider kNoSecurityOperations = {
    OpcUa_Null,
    OpcUa_P_OpenSSL_PKI_NoSecurity_ValidateCertificate,
    OpcUa_P_OpenSSL_PKI_NoSecurity_LoadPrivateKeyFromFile,
    OpcUa_P_OpenSSL_PKI_NoSecurity_OpenCertificateStore,
    OpcUa_P_OpenSSL_PKI_NoSecurity_SaveCertificate,
    OpcUa_P_OpenSSL_PKI_NoSecurity_LoadCertificate,
    OpcUa_P_OpenSSL_PKI_NoSecurity_CloseCertificateStore,
    OpcUa_P_OpenSSL_PKI_NoSecurity_ExtractCertificateData,
};

/* The operations of the record, the handle excepted. */
void takeOperations(OpcUa_PKIProvider* provider, const OpcUa_PKIProvider& operations)
{
    // The assignment below copies the whole record, including the table's null Handle, so the
    // provider's own Handle is saved first and put back afterwards.
    OpcUa_Void* handle = provider->Handle;
    *provider = operations;
    provider->Handle = handle;
}

// Operation is deduced from both arguments, so pairing a slot with a replacement of a different
// signature does not compile. A null replacement leaves the slot as it was.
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
    // Set before the type is examined: a refused type returns with the new Handle but with the
    // slots still holding whatever they held before.
    pProvider->Handle = pCertificateStoreConfig;
    switch (config->PkiType) {
    case OpcUa_P_PKI_Type_Override: {
        const OpcUa_PKIProvider* replacement = static_cast<const OpcUa_PKIProvider*>(config->Override);
        if (replacement == OpcUa_Null) {
            return OpcUa_BadInvalidArgument;
        }
        // The full table goes in first, since copying it later would wipe out the replacements. A
        // record that sets only ValidateCertificate thus yields that function plus six OpenSSL
        // ones. The replacement's Handle is not taken over.
        takeOperations(pProvider, kOpenSslOperations);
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
        takeOperations(pProvider, kOpenSslOperations);
        return OpcUa_Good;
    case OpcUa_P_PKI_Type_None:
        takeOperations(pProvider, kNoSecurityOperations);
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
    // Value initialization makes the Handle and all slots null. The Handle is dropped without
    // being freed, as the configuration belongs to the caller.
    const OpcUa_PKIProvider empty = {};
    *pProvider = empty;
    return OpcUa_Good;
}

OpcUa_StringA OpcUa_P_PKIFactory_GetDHParamFileName(OpcUa_Void* pCertificateStoreConfig)
{
    const OpcUa_P_PKI_StoreConfig* config = static_cast<const OpcUa_P_PKI_StoreConfig*>(pCertificateStoreConfig);
    // The null test must come first, as it guards the read of Flags. Flags 0x4002 passes the bit
    // test, while 0x0002 returns null even if Override is set.
    if (config == OpcUa_Null || (config->Flags & OpcUa_P_PKI_Flag_DhParamFile) == 0) {
        return OpcUa_Null;
    }
    switch (config->PkiType) {
    case OpcUa_P_PKI_Type_OpenSSL:
        // The result is the configuration's own pointer, not a copy, and is null if Override is
        // null.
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

// This and the operations below ignore their arguments and leave the outputs unwritten, so a
// caller must check the status before reading the validation code.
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

// The caller's store pointer is not reset to null here.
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
