/* The OpenSSL certificate store of a PKI provider: trusted and issuer
 * certificates and revocation lists read from directories, verification
 * with the relaxations the configuration asks for, and certificate files.
 *
 * Trust and issuer directories hold one DER certificate per file with the
 * extension "der" in any letter case; revocation directories hold PEM files
 * with the extension "crl". Names beginning with a dot are ignored; entries
 * are read in byte order of their names, whatever the locale. Unreadable or
 * undecodable files are skipped. A directory and entry name that together
 * exceed 512 bytes (with separator and terminator) fail the whole operation
 * with BadInvalidArgument. A store is a snapshot of the directories when it
 * is opened (hashed directories excepted, which are read on demand). */
#ifndef OPCUA_P_OPENSSL_PKI_H_
#define OPCUA_P_OPENSSL_PKI_H_

#include <openssl/types.h>

#include "opcua_platformdefs.h"
#include "opcua_pki.h"

struct dirent;

OPCUA_BEGIN_EXTERN_C

/* Builds a store (an X509_STORE) from the provider's configuration.
 * BadInvalidArgument for a null argument, a provider without configuration
 * or an overlong entry path; Bad when a needed location is missing or the
 * crypto library refuses a step. The handle is null on failure. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_OpenSSL_PKI_OpenCertificateStore(OpcUa_PKIProvider* a_pProvider,
                                                                       OpcUa_Void** a_ppCertificateStore);
/* Frees the store and nulls the handle; always Good. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_OpenSSL_PKI_CloseCertificateStore(OpcUa_PKIProvider* a_pProvider,
                                                                        OpcUa_Void** a_ppCertificateStore);
/* Verifies the first DER certificate of the bytes against the store; the
 * certificates after it serve as untrusted chain members. The validation
 * code receives the crypto library's verification error (0 when none), the
 * status its mapping to a certificate status code. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_OpenSSL_PKI_ValidateCertificate(OpcUa_PKIProvider* a_pProvider,
                                                                      OpcUa_ByteString* a_pCertificate,
                                                                      OpcUa_Void* a_pCertificateStore,
                                                                      OpcUa_Int32* a_pValidationCode);
/* Every DER certificate at the start of the file (the load handle is the file
 * name), one after the other, in a new buffer. BadInvalidArgument when the
 * file cannot be opened, Bad when no certificate starts it. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_OpenSSL_PKI_LoadCertificate(OpcUa_PKIProvider* a_pProvider,
                                                                  OpcUa_Void* a_pLoadHandle,
                                                                  OpcUa_Void* a_pCertificateStore,
                                                                  OpcUa_ByteString* a_pCertificate);
/* Writes the consecutive DER certificates of the bytes to the file (the save
 * handle is the file name), replacing it. Bytes that are not certificates
 * from start to end give Bad and leave an existing file untouched. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_OpenSSL_PKI_SaveCertificate(OpcUa_PKIProvider* a_pProvider,
                                                                  OpcUa_ByteString* a_pCertificate,
                                                                  OpcUa_Void* a_pCertificateStore,
                                                                  OpcUa_Void* a_pSaveHandle);

/* The verification callback of every store: lets the checks pass that the
 * configuration (the context's application data) suppresses. */
int OpcUa_P_PKI_VerifyCallback(int a_ok, X509_STORE_CTX* a_pContext);

/* Directory filters: 1 for a name that does not begin with a dot and whose
 * last extension is "der" (respectively "crl") in any letter case. */
int OpcUa_P_PKI_DerFileFilter(const struct dirent* a_pEntry);
int OpcUa_P_PKI_CrlFileFilter(const struct dirent* a_pEntry);

OPCUA_END_EXTERN_C

#include <string>
#include <vector>

namespace OpcUaPki {

/* Internal: the full names of the directory's entries that pass the filter,
 * in byte order of the names. A directory that cannot be read lists nothing
 * and is no error. */
OpcUa_StatusCode listDirectory(const char* directory, int (*filter)(const struct dirent*),
                               std::vector<std::string>& paths);

}  // namespace OpcUaPki

#endif
