/* The PKI factory: a PKI provider for a certificate store configuration.
 * The provider refuses everything (no PKI), or handles certificates with
 * OpenSSL, or with OpenSSL except where the caller supplies a replacement. */
#ifndef OPCUA_P_PKIFACTORY_H_
#define OPCUA_P_PKIFACTORY_H_

#include "opcua_platformdefs.h"
#include "opcua_pki.h"

OPCUA_BEGIN_EXTERN_C

/* Kinds of PKI. Callers may pass any 32-bit code (unknown ones are refused),
 * so the type spans the whole range. */
typedef enum _OpcUa_P_PKI_Types
{
    OpcUa_P_PKI_Type_None = 1,
    OpcUa_P_PKI_Type_Override = 2,
    OpcUa_P_PKI_Type_OpenSSL = 3,
    OpcUa_P_PKI_Type_Force32Bit = 0x7FFFFFFF
} OpcUa_P_PKI_Types;

/* Store flags. The bits 0x0040 to 0x0100 carry the application's
 * suppressible certificate checks (`SuppressCertificateValidityPeriodCheck`,
 * `SuppressCrlValidityPeriodCheck`, `SuppressCrlNotFoundError`) and the two
 * bits 0x0600 its revocation check option (`OnlyLeaf`, `AllExceptSelfSigned`,
 * `All`) with the application's own values. */
#define OpcUa_P_PKI_Flag_DefaultLocations 0x0001u
#define OpcUa_P_PKI_Flag_SkipTrustList 0x0002u
#define OpcUa_P_PKI_Flag_LoadIssuerList 0x0004u
#define OpcUa_P_PKI_Flag_IssuerListHashed 0x0008u
#define OpcUa_P_PKI_Flag_RevocationListHashed 0x0010u
#define OpcUa_P_PKI_Flag_RevocationListFile 0x0020u
#define OpcUa_P_PKI_Flag_SuppressCertificateValidityPeriodCheck 0x0040u
#define OpcUa_P_PKI_Flag_SuppressCrlValidityPeriodCheck 0x0080u
#define OpcUa_P_PKI_Flag_SuppressCrlNotFoundError 0x0100u
#define OpcUa_P_PKI_Flag_CrlCheckOnlyLeaf 0x0200u
#define OpcUa_P_PKI_Flag_CrlCheckAllExceptSelfSigned 0x0400u
#define OpcUa_P_PKI_Flag_CrlCheckAll 0x0600u
#define OpcUa_P_PKI_Flag_CheckSelfSignedSignature 0x0800u
#define OpcUa_P_PKI_Flag_RequireTrustedChainMember 0x1000u
#define OpcUa_P_PKI_Flag_AllowProxyCertificates 0x2000u
#define OpcUa_P_PKI_Flag_DhParamFile 0x4000u

/* What a PKI provider's Handle points at; owned by the caller, who keeps it
 * unchanged while a store is open or a validation runs. */
typedef struct _OpcUa_P_PKI_StoreConfig
{
    OpcUa_P_PKI_Types PkiType;
    /* Directory of trusted DER certificates. */
    OpcUa_StringA CertificateTrustListLocation;
    /* Directory, hashed directory or single PEM file of revocation lists. */
    OpcUa_StringA CertificateRevocationListLocation;
    /* Directory or hashed directory of issuer DER certificates. */
    OpcUa_StringA IssuerCertificateListLocation;
    OpcUa_UInt32 Flags;
    /* OpcUa_P_PKI_Type_Override: an OpcUa_PKIProvider record whose Handle is
     * the Diffie-Hellman parameter file name and whose non-null slots replace
     * the OpenSSL operations. OpcUa_P_PKI_Type_OpenSSL: the Diffie-Hellman
     * parameter file name itself. */
    OpcUa_Void* Override;
} OpcUa_P_PKI_StoreConfig;

/* Fills the provider for the configuration. The Handle is set to the
 * configuration even when the type is refused. BadInvalidArgument for a null
 * argument or an override type without override record; BadNotSupported for
 * an unknown type. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_PKIFactory_CreatePKIProvider(OpcUa_Void* pCertificateStoreConfig,
                                                                  OpcUa_PKIProvider* pProvider);
/* Empties the Handle and the seven slots; the configuration is not touched. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_PKIFactory_DeletePKIProvider(OpcUa_PKIProvider* pProvider);

/* The Diffie-Hellman parameter file name that the configuration names (with
 * OpcUa_P_PKI_Flag_DhParamFile), or null. */
OPCUA_EXPORT OpcUa_StringA OpcUa_P_PKIFactory_GetDHParamFileName(OpcUa_Void* pCertificateStoreConfig);

/* The operations of the provider without PKI: each answers BadNotSupported. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_OpenSSL_PKI_NoSecurity_ValidateCertificate(OpcUa_PKIProvider* a_pProvider,
                                                                                OpcUa_ByteString* a_pCertificate,
                                                                                OpcUa_Void* a_pCertificateStore,
                                                                                OpcUa_Int32* a_pValidationCode);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_OpenSSL_PKI_NoSecurity_LoadPrivateKeyFromFile(OpcUa_StringA a_privateKeyFile,
                                                                                   OpcUa_P_FileFormat a_fileFormat,
                                                                                   OpcUa_StringA a_password,
                                                                                   OpcUa_ByteString* a_pPrivateKey);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_OpenSSL_PKI_NoSecurity_OpenCertificateStore(OpcUa_PKIProvider* a_pProvider,
                                                                                 OpcUa_Void** a_ppCertificateStore);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_OpenSSL_PKI_NoSecurity_SaveCertificate(OpcUa_PKIProvider* a_pProvider,
                                                                            OpcUa_ByteString* a_pCertificate,
                                                                            OpcUa_Void* a_pCertificateStore,
                                                                            OpcUa_Void* a_pSaveHandle);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_OpenSSL_PKI_NoSecurity_LoadCertificate(OpcUa_PKIProvider* a_pProvider,
                                                                            OpcUa_Void* a_pLoadHandle,
                                                                            OpcUa_Void* a_pCertificateStore,
                                                                            OpcUa_ByteString* a_pCertificate);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_OpenSSL_PKI_NoSecurity_CloseCertificateStore(OpcUa_PKIProvider* a_pProvider,
                                                                                  OpcUa_Void** a_ppCertificateStore);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_OpenSSL_PKI_NoSecurity_ExtractCertificateData(
    OpcUa_ByteString* a_pCertificate, OpcUa_ByteString* a_pIssuer, OpcUa_ByteString* a_pSubject,
    OpcUa_ByteString* a_pSubjectUri, OpcUa_ByteString* a_pSubjectIP, OpcUa_ByteString* a_pSubjectDNS,
    OpcUa_ByteString* a_pCertThumbprint, OpcUa_UInt32* a_pSubjectHash, OpcUa_UInt32* a_pCertRawLength);

OPCUA_END_EXTERN_C

#endif
