#include "opcua_p_openssl_pki.h"

#include <dirent.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "opcua_p_openssl_internal.h"
#include "opcua_p_pkifactory.h"

using OpcUaOpenSSL::failed;
using OpcUaPki::listDirectory;

namespace {

using Store = std::unique_ptr<X509_STORE, OpcUaOpenSSL::Deleter<X509_STORE_free>>;
using StoreContext = std::unique_ptr<X509_STORE_CTX, OpcUaOpenSSL::Deleter<X509_STORE_CTX_free>>;
using Crl = std::unique_ptr<X509_CRL, OpcUaOpenSSL::Deleter<X509_CRL_free>>;

struct CertificateStackFree {
    void operator()(STACK_OF(X509) * stack) const { sk_X509_pop_free(stack, X509_free); }
};
using CertificateStack = std::unique_ptr<STACK_OF(X509), CertificateStackFree>;

/* Longest full entry name, terminator included. */
constexpr size_t kMaxEntryPath = 512;

/* Revocation lists of large authorities grow beyond any certificate file. */
constexpr size_t kMaxCrlFileSize = 32u * 1024u * 1024u;

/* More chain certificates than the crypto library ever uses to build a chain
 * (its default verification depth) only cost memory. */
constexpr int kMaxChainCertificates = 100;

/* The crypto library's security level 1: 80 bits, so RSA keys of at least
 * 1024 bits anywhere in a chain. */
constexpr int kSecurityLevel = 1;
constexpr int kSecurityBits = 80;

/* Signature digests: everything of at least 80 bits, and SHA-1, which the
 * older security policies sign with although the crypto library rates it
 * lower (MD5 and older stay out). */
bool signatureDigestAcceptable(X509* certificate)
{
    int digest = NID_undef;
    int bits = 0;
    if (certificate == nullptr || X509_get_signature_info(certificate, &digest, nullptr, &bits, nullptr) != 1) {
        return false;
    }
    return bits >= kSecurityBits || digest == NID_sha1;
}

const OpcUa_P_PKI_StoreConfig* configOf(const OpcUa_PKIProvider* provider)
{
    return static_cast<const OpcUa_P_PKI_StoreConfig*>(provider->Handle);
}

bool isEmpty(const char* text)
{
    return text == nullptr || text[0] == '\0';
}

bool hasExtension(const struct dirent* entry, const char* extension)
{
    const char* name = entry->d_name;
    if (name[0] == '.') {
        return false;
    }
    const char* dot = strrchr(name, '.');
    return dot != nullptr && strcasecmp(dot + 1, extension) == 0;
}

/* Byte order of the names, independent of the locale. */
int compareNames(const struct dirent** first, const struct dirent** second)
{
    return strcmp((*first)->d_name, (*second)->d_name);
}

/* The one DER certificate of a file; null when it cannot be read or decoded.
 * The file is read on every call (a changed trust list is seen at once); a
 * certificate whose bytes were decoded before is not decoded again. */
OpcUaOpenSSL::SharedCertificate readCertificateFile(const std::string& path)
{
    OpcUaOpenSSL::PlatformBuffer contents;
    if (OpcUa_IsBad(OpcUaOpenSSL::readFile(path.c_str(), contents))) {
        return OpcUaOpenSSL::SharedCertificate();
    }
    return OpcUaOpenSSL::sharedCertificate(contents.bytes());
}

/* Runs load(path) on every entry of the directory that passes the filter. */
template <typename Load>
OpcUa_StatusCode forEachFile(const char* directory, int (*filter)(const struct dirent*), Load load)
{
    std::vector<std::string> paths;
    OpcUa_StatusCode status = listDirectory(directory, filter, paths);
    if (OpcUa_IsNotBad(status)) {
        for (const std::string& path : paths) {
            load(path);
        }
    }
    return status;
}

/* The decoded certificates a store was filled with, held until the store is
 * freed. The store's own references would keep them alive, but those are
 * counted inside the crypto library: the cache may drop its entry on
 * another thread while this store's validation still reads the
 * certificate, and only a holder released after the store's last use makes
 * that order visible to the thread checkers the tests run under. */
using StoreHolders = std::vector<OpcUaOpenSSL::SharedCertificate>;

void freeStoreHolders(void*, void* holders, CRYPTO_EX_DATA*, int, long, void*)
{
    delete static_cast<StoreHolders*>(holders);
}

int storeHoldersIndex()
{
    static const int index = X509_STORE_get_ex_new_index(0, nullptr, nullptr, nullptr, freeStoreHolders);
    return index;
}

/* Adds the certificate to the store, which takes a reference of its own,
 * and keeps the decoded certificate with the store. */
void addSharedCertificate(X509_STORE* store, const OpcUaOpenSSL::SharedCertificate& certificate)
{
    if (X509_STORE_add_cert(store, certificate->x509.get()) != 1) {
        return;
    }
    const int index = storeHoldersIndex();
    if (index < 0) {
        return;
    }
    try {
        auto* holders = static_cast<StoreHolders*>(X509_STORE_get_ex_data(store, index));
        if (holders == nullptr) {
            std::unique_ptr<StoreHolders> made(new StoreHolders());
            if (X509_STORE_set_ex_data(store, index, made.get()) != 1) {
                return;
            }
            holders = made.release();
        }
        holders->push_back(certificate);
    } catch (const std::bad_alloc&) {
        /* Not held: the store's own reference still keeps it alive. */
    }
}

OpcUa_StatusCode addCertificateDirectory(X509_STORE* store, const char* directory)
{
    const OpcUa_StatusCode status = forEachFile(directory, OpcUa_P_PKI_DerFileFilter, [&](const std::string& path) {
        const OpcUaOpenSSL::SharedCertificate certificate = readCertificateFile(path);
        if (certificate) {
            addSharedCertificate(store, certificate);
        }
    });
    ERR_clear_error();
    return status;
}

/* Every revocation list of one PEM file. */
void addCrlFile(X509_STORE* store, const char* path)
{
    OpcUaOpenSSL::PlatformBuffer contents;
    if (OpcUa_IsNotBad(OpcUaOpenSSL::readFile(path, contents, kMaxCrlFileSize))) {
        OpcUaOpenSSL::Bio bio(BIO_new_mem_buf(contents.data(), static_cast<int>(contents.size())));
        while (bio) {
            Crl crl(PEM_read_bio_X509_CRL(bio.get(), nullptr, nullptr, nullptr));
            if (!crl) {
                break;
            }
            X509_STORE_add_crl(store, crl.get());
        }
    }
    ERR_clear_error();
}

OpcUa_StatusCode addCrlDirectory(X509_STORE* store, const char* directory)
{
    return forEachFile(directory, OpcUa_P_PKI_CrlFileFilter,
                       [&](const std::string& path) { addCrlFile(store, path.c_str()); });
}

OpcUa_StatusCode addHashedDirectory(X509_STORE* store, const char* directory, int fileType)
{
    X509_LOOKUP* lookup = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
    if (lookup == nullptr || X509_LOOKUP_add_dir(lookup, directory, fileType) != 1) {
        return failed(OpcUa_Bad);
    }
    return OpcUa_Good;
}

OpcUa_StatusCode setStoreFlags(X509_STORE* store, unsigned long flags)
{
    return X509_STORE_set_flags(store, flags) == 1 ? OpcUa_Good : failed(OpcUa_Bad);
}

OpcUa_StatusCode fillStore(X509_STORE* store, const OpcUa_P_PKI_StoreConfig& config)
{
    const OpcUa_UInt32 flags = config.Flags;
    OpcUa_StatusCode status = OpcUa_Good;
    if ((flags & OpcUa_P_PKI_Flag_DefaultLocations) != 0 && X509_STORE_set_default_paths(store) != 1) {
        return failed(OpcUa_Bad);
    }
    if ((flags & OpcUa_P_PKI_Flag_SkipTrustList) == 0) {
        if (isEmpty(config.CertificateTrustListLocation) ||
            X509_STORE_add_lookup(store, X509_LOOKUP_file()) == nullptr) {
            return failed(OpcUa_Bad);
        }
        status = addCertificateDirectory(store, config.CertificateTrustListLocation);
        if (OpcUa_IsBad(status)) {
            return status;
        }
    }
    if ((flags & OpcUa_P_PKI_Flag_LoadIssuerList) != 0) {
        if (isEmpty(config.IssuerCertificateListLocation)) {
            return OpcUa_Bad;
        }
        status = (flags & OpcUa_P_PKI_Flag_IssuerListHashed) != 0
                     ? addHashedDirectory(store, config.IssuerCertificateListLocation, X509_FILETYPE_ASN1)
                     : addCertificateDirectory(store, config.IssuerCertificateListLocation);
        if (OpcUa_IsBad(status)) {
            return status;
        }
    }
    const OpcUa_UInt32 revocation = flags & OpcUa_P_PKI_Flag_CrlCheckAll;
    if (revocation != 0) {
        const char* location = config.CertificateRevocationListLocation;
        if (isEmpty(location)) {
            return OpcUa_Bad;
        }
        if ((flags & OpcUa_P_PKI_Flag_RevocationListHashed) != 0) {
            status = addHashedDirectory(store, location, X509_FILETYPE_PEM);
        } else if ((flags & OpcUa_P_PKI_Flag_RevocationListFile) != 0) {
            addCrlFile(store, location);
        } else {
            status = addCrlDirectory(store, location);
        }
        if (OpcUa_IsBad(status)) {
            return status;
        }
        /* With AllExceptSelfSigned alone the check is switched on per
         * validation, once it is known whether the certificate issued itself. */
        if (revocation == OpcUa_P_PKI_Flag_CrlCheckAll) {
            status = setStoreFlags(store, X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
        } else if (revocation == OpcUa_P_PKI_Flag_CrlCheckOnlyLeaf) {
            status = setStoreFlags(store, X509_V_FLAG_CRL_CHECK);
        }
        if (OpcUa_IsBad(status)) {
            return status;
        }
    }
    if ((flags & OpcUa_P_PKI_Flag_CheckSelfSignedSignature) != 0) {
        status = setStoreFlags(store, X509_V_FLAG_CHECK_SS_SIGNATURE);
        if (OpcUa_IsBad(status)) {
            return status;
        }
    }
    if ((flags & OpcUa_P_PKI_Flag_AllowProxyCertificates) != 0) {
        status = setStoreFlags(store, X509_V_FLAG_ALLOW_PROXY_CERTS);
    }
    return status;
}

OpcUa_StatusCode statusOfVerificationError(int error)
{
    switch (error) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        return OpcUa_BadCertificateUntrusted;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        return OpcUa_BadSecurityChecksFailed;
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CRL_NOT_YET_VALID:
    case X509_V_ERR_CRL_HAS_EXPIRED:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
    case X509_V_ERR_ERROR_IN_CRL_LAST_UPDATE_FIELD:
    case X509_V_ERR_ERROR_IN_CRL_NEXT_UPDATE_FIELD:
        return OpcUa_BadCertificateTimeInvalid;
    case X509_V_ERR_CERT_REVOKED:
        return OpcUa_BadCertificateRevoked;
    default:
        return OpcUa_BadCertificateInvalid;
    }
}

/* Decodes the certificates after the first one into the untrusted chain. */
OpcUa_StatusCode decodeChain(const OpcUa_ByteString& bytes, long offset, STACK_OF(X509) * chain)
{
    OpcUa_StatusCode status = OpcUa_Good;
    const long end = OpcUaOpenSSL::walkCertificates(bytes, offset, [&](OpcUaOpenSSL::Certificate&& certificate, long) {
        if (sk_X509_num(chain) >= kMaxChainCertificates) {
            status = OpcUa_Bad;
        } else if (sk_X509_push(chain, certificate.get()) <= 0) {
            status = failed(OpcUa_BadOutOfMemory);
        } else {
            certificate.release();
        }
        return OpcUa_IsNotBad(status);
    });
    if (OpcUa_IsNotBad(status) && end < bytes.Length) {
        status = OpcUa_Bad; /* something that is no certificate */
    }
    return status;
}

/* Where the certificates at the start of the bytes end. */
long certificatesEnd(const OpcUa_ByteString& bytes)
{
    return OpcUaOpenSSL::walkCertificates(bytes, 0, [](OpcUaOpenSSL::Certificate&&, long) { return true; });
}

/* After the crypto library accepted a chain: one of its certificates must
 * equal a certificate file of the trust list, read again now. */
OpcUa_StatusCode requireTrustedMember(const OpcUa_P_PKI_StoreConfig& config, X509_STORE_CTX* context)
{
    if (isEmpty(config.CertificateTrustListLocation)) {
        return OpcUa_Bad;
    }
    std::vector<std::string> paths;
    OpcUa_StatusCode status = listDirectory(config.CertificateTrustListLocation, OpcUa_P_PKI_DerFileFilter, paths);
    if (OpcUa_IsBad(status)) {
        return status;
    }
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context);
    for (const std::string& path : paths) {
        const OpcUaOpenSSL::SharedCertificate trusted = readCertificateFile(path);
        if (!trusted) {
            continue;
        }
        for (int i = 0; i < sk_X509_num(chain); ++i) {
            if (X509_cmp(trusted->x509.get(), sk_X509_value(chain, i)) == 0) {
                return OpcUa_Good;
            }
        }
    }
    return OpcUa_BadCertificateUntrusted;
}

}  // namespace

namespace OpcUaPki {

OpcUa_StatusCode listDirectory(const char* directory, int (*filter)(const struct dirent*),
                               std::vector<std::string>& paths)
{
    struct dirent** entries = nullptr;
    const int count = scandir(directory, &entries, filter, compareNames);
    if (count < 0) {
        return OpcUa_Good;
    }
    OpcUa_StatusCode status = OpcUa_Good;
    const size_t directoryLength = strlen(directory);
    for (int i = 0; i < count; ++i) {
        const char* name = entries[i]->d_name;
        if (OpcUa_IsNotBad(status)) {
            if (directoryLength + strlen(name) + 2 > kMaxEntryPath) {
                status = OpcUa_BadInvalidArgument;
            } else {
                try {
                    paths.push_back(std::string(directory) + "/" + name);
                } catch (const std::bad_alloc&) {
                    status = OpcUa_BadOutOfMemory;
                }
            }
        }
        free(entries[i]);
    }
    free(entries);
    return status;
}

}  // namespace OpcUaPki

OPCUA_BEGIN_EXTERN_C

int OpcUa_P_PKI_DerFileFilter(const struct dirent* a_pEntry)
{
    return hasExtension(a_pEntry, "der") ? 1 : 0;
}

int OpcUa_P_PKI_CrlFileFilter(const struct dirent* a_pEntry)
{
    return hasExtension(a_pEntry, "crl") ? 1 : 0;
}

int OpcUa_P_PKI_VerifyCallback(int a_ok, X509_STORE_CTX* a_pContext)
{
    if (a_ok != 0) {
        return a_ok;
    }
    if (X509_STORE_CTX_get_error(a_pContext) == X509_V_ERR_CA_MD_TOO_WEAK) {
        return signatureDigestAcceptable(X509_STORE_CTX_get_current_cert(a_pContext)) ? 1 : 0;
    }
    const OpcUa_P_PKI_StoreConfig* config =
        static_cast<const OpcUa_P_PKI_StoreConfig*>(X509_STORE_CTX_get_app_data(a_pContext));
    if (config == nullptr) {
        return 0;
    }
    OpcUa_UInt32 suppressedBy = 0;
    switch (X509_STORE_CTX_get_error(a_pContext)) {
    case X509_V_ERR_UNABLE_TO_GET_CRL:
        suppressedBy = OpcUa_P_PKI_Flag_SuppressCrlNotFoundError;
        break;
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
        suppressedBy = OpcUa_P_PKI_Flag_SuppressCertificateValidityPeriodCheck;
        break;
    case X509_V_ERR_CRL_NOT_YET_VALID:
    case X509_V_ERR_CRL_HAS_EXPIRED:
        suppressedBy = OpcUa_P_PKI_Flag_SuppressCrlValidityPeriodCheck;
        break;
    default:
        return 0;
    }
    return (config->Flags & suppressedBy) != 0 ? 1 : 0;
}

OpcUa_StatusCode OpcUa_P_OpenSSL_PKI_OpenCertificateStore(OpcUa_PKIProvider* a_pProvider,
                                                          OpcUa_Void** a_ppCertificateStore)
{
    if (a_pProvider == OpcUa_Null || a_pProvider->Handle == OpcUa_Null || a_ppCertificateStore == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    *a_ppCertificateStore = OpcUa_Null;
    Store store(X509_STORE_new());
    if (!store) {
        return failed(OpcUa_Bad);
    }
    X509_STORE_set_verify_cb(store.get(), OpcUa_P_PKI_VerifyCallback);
    /* A chain is no stronger than its weakest key or signature: keys under
     * 1024 bits and signature digests weaker than SHA-1 are refused anywhere
     * in it (1024-bit keys and SHA-1 signatures stay legal under the older
     * security policies; the verification callback lets SHA-1 pass). */
    X509_VERIFY_PARAM_set_auth_level(X509_STORE_get0_param(store.get()), kSecurityLevel);
    OpcUa_StatusCode status = fillStore(store.get(), *configOf(a_pProvider));
    if (OpcUa_IsBad(status)) {
        return status;
    }
    *a_ppCertificateStore = store.release();
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_P_OpenSSL_PKI_CloseCertificateStore(OpcUa_PKIProvider* /*a_pProvider*/,
                                                           OpcUa_Void** a_ppCertificateStore)
{
    if (a_ppCertificateStore != OpcUa_Null && *a_ppCertificateStore != OpcUa_Null) {
        X509_STORE_free(static_cast<X509_STORE*>(*a_ppCertificateStore));
        *a_ppCertificateStore = OpcUa_Null;
    }
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_P_OpenSSL_PKI_ValidateCertificate(OpcUa_PKIProvider* a_pProvider,
                                                         OpcUa_ByteString* a_pCertificate,
                                                         OpcUa_Void* a_pCertificateStore,
                                                         OpcUa_Int32* a_pValidationCode)
{
    if (a_pProvider == OpcUa_Null || a_pProvider->Handle == OpcUa_Null || a_pCertificateStore == OpcUa_Null ||
        a_pValidationCode == OpcUa_Null || a_pCertificate == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    const OpcUa_P_PKI_StoreConfig& config = *configOf(a_pProvider);
    /* A certificate validated moments ago (the client's, at its channel's
     * opening and again at its session's creation) is not decoded again;
     * every check below runs again on it. */
    const OpcUaOpenSSL::SharedCertificate leaf = OpcUaOpenSSL::sharedCertificate(*a_pCertificate);
    if (!leaf) {
        return OpcUa_Bad;
    }
    X509* const certificate = leaf->x509.get();
    const long consumed = leaf->encodedLength;
    CertificateStack chain(sk_X509_new_null());
    if (!chain) {
        return failed(OpcUa_BadOutOfMemory);
    }
    OpcUa_StatusCode status = decodeChain(*a_pCertificate, consumed, chain.get());
    if (OpcUa_IsBad(status)) {
        return status;
    }
    StoreContext context(X509_STORE_CTX_new());
    if (!context ||
        X509_STORE_CTX_init(context.get(), static_cast<X509_STORE*>(a_pCertificateStore), certificate,
                            chain.get()) != 1 ||
        X509_STORE_CTX_set_app_data(context.get(), const_cast<OpcUa_P_PKI_StoreConfig*>(&config)) != 1) {
        return failed(OpcUa_Bad);
    }
    /* Self-signed by names and key identifiers: the crypto library's issued-by
     * test would also demand the certificate-signing key usage, which an
     * application's self-signed certificate need not have, and would then
     * require a revocation list for it. */
    if ((config.Flags & OpcUa_P_PKI_Flag_CrlCheckAll) == OpcUa_P_PKI_Flag_CrlCheckAllExceptSelfSigned &&
        X509_self_signed(certificate, 0) != 1) {
        X509_STORE_CTX_set_flags(context.get(), X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
    }
    *a_pValidationCode = 0;
    if (X509_verify_cert(context.get()) != 1) {
        const int error = X509_STORE_CTX_get_error(context.get());
        *a_pValidationCode = error;
        return failed(statusOfVerificationError(error));
    }
    ERR_clear_error();
    /* The crypto library never checks the signature of the certificate that
     * ends the chain in trust; for an application's self-signed certificate,
     * the one a peer presents, the digest still has to be acceptable. */
    STACK_OF(X509)* built = X509_STORE_CTX_get0_chain(context.get());
    if (sk_X509_num(built) == 1 && !signatureDigestAcceptable(certificate)) {
        *a_pValidationCode = X509_V_ERR_CA_MD_TOO_WEAK;
        return failed(OpcUa_BadCertificateInvalid);
    }
    if ((config.Flags & OpcUa_P_PKI_Flag_RequireTrustedChainMember) != 0) {
        return requireTrustedMember(config, context.get());
    }
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_P_OpenSSL_PKI_LoadCertificate(OpcUa_PKIProvider* a_pProvider, OpcUa_Void* a_pLoadHandle,
                                                     OpcUa_Void* a_pCertificateStore,
                                                     OpcUa_ByteString* a_pCertificate)
{
    if (a_pProvider == OpcUa_Null || a_pProvider->Handle == OpcUa_Null || a_pCertificate == OpcUa_Null ||
        a_pCertificateStore == OpcUa_Null || a_pLoadHandle == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    OpcUaOpenSSL::PlatformBuffer contents;
    OpcUa_StatusCode status = OpcUaOpenSSL::readFile(static_cast<const char*>(a_pLoadHandle), contents);
    if (OpcUa_IsBad(status)) {
        return status;
    }
    /* Every certificate keeps the encoding it has in the file, so the result
     * is the part of the file that decodes as certificates one after the
     * other; reading ends where the next one does not decode. */
    const OpcUa_ByteString whole = contents.bytes();
    const long length = certificatesEnd(whole);
    if (length == 0) {
        return OpcUa_Bad;
    }
    OpcUaOpenSSL::PlatformBuffer certificates;
    if (!certificates.allocate(static_cast<size_t>(length))) {
        return OpcUa_BadOutOfMemory;
    }
    memcpy(certificates.data(), whole.Data, static_cast<size_t>(length));
    a_pCertificate->Length = static_cast<OpcUa_Int32>(length);
    a_pCertificate->Data = certificates.release();
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_P_OpenSSL_PKI_SaveCertificate(OpcUa_PKIProvider* a_pProvider, OpcUa_ByteString* a_pCertificate,
                                                     OpcUa_Void* a_pCertificateStore, OpcUa_Void* a_pSaveHandle)
{
    if (a_pProvider == OpcUa_Null || a_pProvider->Handle == OpcUa_Null || a_pSaveHandle == OpcUa_Null ||
        a_pCertificateStore == OpcUa_Null || a_pCertificate == OpcUa_Null ||
        (a_pCertificate->Data == OpcUa_Null && a_pCertificate->Length > 0)) {
        return OpcUa_BadInvalidArgument;
    }
    /* All bytes must be certificates before the file is touched, so that bad
     * input never destroys a good file. */
    const OpcUa_Int32 length = a_pCertificate->Length > 0 ? a_pCertificate->Length : 0;
    if (certificatesEnd(*a_pCertificate) != length) {
        return OpcUa_Bad;
    }
    FILE* file = fopen(static_cast<const char*>(a_pSaveHandle), "wb");
    if (file == nullptr) {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_StatusCode status = OpcUa_Good;
    if (length > 0 && fwrite(a_pCertificate->Data, 1, static_cast<size_t>(length), file) != static_cast<size_t>(length)) {
        status = OpcUa_Bad;
    }
    if (fclose(file) != 0) {
        status = OpcUa_Bad;
    }
    return status;
}

OPCUA_END_EXTERN_C
