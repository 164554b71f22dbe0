/* The stack's view of certificate handling: the PKI provider, a record of
 * the operations of one certificate store configuration, and the dispatch
 * functions through which the layers above call it (a missing provider
 * answers BadInvalidArgument, an empty slot BadNotSupported). */
#ifndef OPCUA_PKI_H_
#define OPCUA_PKI_H_

#include "opcua_platformdefs.h"
#include "opcua_builtintypes.h"

OPCUA_BEGIN_EXTERN_C

/* Encodings of certificate and key files. Callers may pass any 32-bit code
 * (unknown ones are refused), so the type spans the whole range. */
typedef enum _OpcUa_P_FileFormat
{
    /* Zero, so a zeroed variable names no usable encoding. */
    OpcUa_Crypto_Encoding_Invalid = 0,
    /* The binary ASN.1 form. */
    OpcUa_Crypto_Encoding_DER = 1,
    /* The DER bytes as base64 text between a header and a footer line. */
    OpcUa_Crypto_Encoding_PEM = 2,
    /* A container that can hold a private key together with its certificates, usually protected by
       a password. */
    OpcUa_Crypto_Encoding_PKCS12 = 3,
    /* Not an encoding. The value needs 31 bits, so the compiler cannot store the enum in an 8-bit
       or 16-bit type. */
    OpcUa_Crypto_Encoding_Force32Bit = 0x7FFFFFFF
} OpcUa_P_FileFormat;

/* Declared ahead because the function types below take a provider pointer, while the record itself
   holds pointers to those functions. */
struct _OpcUa_PKIProvider;
typedef struct _OpcUa_PKIProvider OpcUa_PKIProvider;

/* This and the typedefs below name function types, not pointers to functions, which is why the
   slots in the record add the star. The validation code is an output of its own beside the
   returned status. */
typedef OpcUa_StatusCode(OpcUa_PKIProvider_PfnValidateCertificate)(OpcUa_PKIProvider* a_pProvider,
                                                                   OpcUa_ByteString* a_pCertificate,
                                                                   OpcUa_Void* a_pCertificateStore,
                                                                   OpcUa_Int32* a_pValidationCode);
/* Takes no provider, so an implementation cannot reach Handle through its arguments, and a
   dispatch that passes the provider first does not fit it. */
typedef OpcUa_StatusCode(OpcUa_PKIProvider_PfnLoadPrivateKeyFromFile)(OpcUa_StringA a_privateKeyFile,
                                                                      OpcUa_P_FileFormat a_fileFormat,
                                                                      OpcUa_StringA a_password,
                                                                      OpcUa_ByteString* a_pPrivateKey);
/* Writes an untyped store handle through the double pointer. Its value is what the validate, save
   and load functions receive as a_pCertificateStore. */
typedef OpcUa_StatusCode(OpcUa_PKIProvider_PfnOpenCertificateStore)(OpcUa_PKIProvider* a_pProvider,
                                                                    OpcUa_Void** a_ppCertificateStore);
/* The certificate comes first and the save handle last. The handle is untyped, so its meaning is a
   matter between the caller and the implementation. */
typedef OpcUa_StatusCode(OpcUa_PKIProvider_PfnSaveCertificate)(OpcUa_PKIProvider* a_pProvider,
                                                               OpcUa_ByteString* a_pCertificate,
                                                               OpcUa_Void* a_pCertificateStore,
                                                               OpcUa_Void* a_pSaveHandle);
/* Here the handle comes before the store and the certificate is last, the reverse of saving. */
typedef OpcUa_StatusCode(OpcUa_PKIProvider_PfnLoadCertificate)(OpcUa_PKIProvider* a_pProvider,
                                                               OpcUa_Void* a_pLoadHandle,
                                                               OpcUa_Void* a_pCertificateStore,
                                                               OpcUa_ByteString* a_pCertificate);
/* Takes the address of the store handle, as opening does, so an implementation is able to reset
   the caller's variable. */
typedef OpcUa_StatusCode(OpcUa_PKIProvider_PfnCloseCertificateStore)(OpcUa_PKIProvider* a_pProvider,
                                                                     OpcUa_Void** a_ppCertificateStore);
/* Every output is optional; see the platform's implementation. */
typedef OpcUa_StatusCode(OpcUa_PKIProvider_PfnExtractCertificateData)(
    OpcUa_ByteString* a_pCertificate, OpcUa_ByteString* a_pIssuer, OpcUa_ByteString* a_pSubject,
    OpcUa_ByteString* a_pSubjectUri, OpcUa_ByteString* a_pSubjectIP, OpcUa_ByteString* a_pSubjectDNS,
    OpcUa_ByteString* a_pCertThumbprint, OpcUa_UInt32* a_pSubjectHash, OpcUa_UInt32* a_pCertRawLength);

/* Works as an interface in plain C: whoever makes a provider fills the slots, and callers reach
   the implementation only through them. A slot may be left null for an operation that is not
   offered. The order of the fields is part of the binary layout, so code built against this record
   must be rebuilt when it changes. */
struct _OpcUa_PKIProvider
{
    /* Untyped, so only the implementation that filled the slots can know what it points to. It
       reaches the slots through their provider argument. */
    OpcUa_Void* Handle; /* the configuration the provider was made for */
    OpcUa_PKIProvider_PfnValidateCertificate* ValidateCertificate;
    /* No dispatch function tests this slot, so a caller has to check it for null before the call. */
    OpcUa_PKIProvider_PfnLoadPrivateKeyFromFile* LoadPrivateKeyFromFile;
    OpcUa_PKIProvider_PfnOpenCertificateStore* OpenCertificateStore;
    OpcUa_PKIProvider_PfnSaveCertificate* SaveCertificate;
    OpcUa_PKIProvider_PfnLoadCertificate* LoadCertificate;
    OpcUa_PKIProvider_PfnCloseCertificateStore* CloseCertificateStore;
    /* Needs the same null check by the caller as LoadPrivateKeyFromFile, and likewise receives no
       provider. */
    OpcUa_PKIProvider_PfnExtractCertificateData* ExtractCertificateData;
};

/* LoadPrivateKeyFromFile and ExtractCertificateData have no dispatch
 * function: their callers use the slots directly. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_PKIProvider_ValidateCertificate(OpcUa_PKIProvider* a_pProvider,
                                                                    OpcUa_ByteString* a_pCertificate,
                                                                    OpcUa_Void* a_pCertificateStore,
                                                                    OpcUa_Int32* a_pValidationCode);
/* Comes before validation, loading and saving when these are to work on a store, as it supplies
   the handle they take. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_PKIProvider_OpenCertificateStore(OpcUa_PKIProvider* a_pProvider,
                                                                     OpcUa_Void** a_ppCertificateStore);
/* a_pLoadHandle and a_pCertificateStore are both void pointers, so exchanging them compiles
   without complaint. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_PKIProvider_LoadCertificate(OpcUa_PKIProvider* a_pProvider,
                                                                OpcUa_Void* a_pLoadHandle,
                                                                OpcUa_Void* a_pCertificateStore,
                                                                OpcUa_ByteString* a_pCertificate);
/* Store and save handle are void pointers too; the store comes first here, unlike in loading. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_PKIProvider_SaveCertificate(OpcUa_PKIProvider* a_pProvider,
                                                                OpcUa_ByteString* a_pCertificate,
                                                                OpcUa_Void* a_pCertificateStore,
                                                                OpcUa_Void* a_pSaveHandle);
/* Belongs at the end of a store's use: it takes the address of the variable that
   OpenCertificateStore filled, not the handle's value. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_PKIProvider_CloseCertificateStore(OpcUa_PKIProvider* a_pProvider,
                                                                      OpcUa_Void** a_ppCertificateStore);

OPCUA_END_EXTERN_C

#endif
