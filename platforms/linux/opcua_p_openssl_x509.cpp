/*
 * Loads certificates and RSA private keys from files, reads keys, signatures, thumbprints and
 * names out of encoded certificates, checks a certificate against its private key, and creates RSA
 * key pairs and self-signed certificates. Functions that take an encoded certificate get its
 * decoded form from sharedCertificate and hold that handle while they use pointers into it. The
 * getters for keys, signatures and thumbprints fill a buffer of the caller and answer just the
 * length when its Data is null. Loading, extraction and generation instead allocate the output
 * from platform memory, which then belongs to the caller. A self-signed certificate is built field
 * by field and signed last, since the signature covers the fields set before it.
 */
#include "opcua_p_openssl_x509.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/sha.h>
#include <string.h>
#include <time.h>

#include <string>

#include "opcua_p_guid.h"
#include "opcua_p_memory.h"
#include "opcua_p_openssl_internal.h"
#include "opcua_p_openssl_symmetric.h"

using OpcUaOpenSSL::failed;

namespace {

// The thumbprint is a SHA-1 digest of 20 bytes, and this length drives both the copies and the
// Length reported to callers.
constexpr OpcUa_Int32 kThumbprintLength = SHA_DIGEST_LENGTH;
static_assert(sizeof(OpcUaOpenSSL::DecodedCertificate::thumbprint) == kThumbprintLength, "a SHA-1 digest");

/* Copies bytes, and a terminating NUL when asked, into a new buffer that the
 * byte string receives. */
OpcUa_StatusCode copyToNew(const void* source, size_t length, bool terminate, OpcUa_ByteString* out)
{
    // The buffer frees itself on an early return; release() hands it to the byte string only once
    // it is filled, so a failure leaves the output untouched.
    OpcUaOpenSSL::PlatformBuffer buffer;
    // The terminator counts towards the reported Length: the text "abc" copied with a NUL yields
    // Length 4, while raw bytes keep their own length.
    const size_t total = length + (terminate ? 1 : 0);
    // Length is a signed 32-bit field, so a total above 0x7FFFFFFF would turn negative in the cast
    // below.
    if (total > 0x7FFFFFFFu || !buffer.allocate(total)) {
        return OpcUa_BadOutOfMemory;
    }
    if (length > 0) {
        memcpy(buffer.data(), source, length);
    }
    if (terminate) {
        buffer.data()[length] = 0;
    }
    out->Length = static_cast<OpcUa_Int32>(total);
    out->Data = buffer.release();
    return OpcUa_Good;
}

// Gives the name as one line of text with a NUL. OpenSSL allocates the text when it gets no
// buffer, so it is copied into platform memory and the original goes back through OPENSSL_free;
// the two allocators must not be mixed.
OpcUa_StatusCode copyNameText(X509_NAME* name, OpcUa_ByteString* out)
{
    char* text = X509_NAME_oneline(name, nullptr, 0);
    if (text == nullptr) {
        return failed(OpcUa_BadOutOfMemory);
    }
    OpcUa_StatusCode status = copyToNew(text, strlen(text), true, out);
    OPENSSL_free(text);
    return status;
}

/* URI and DNS names are compared as texts further up: one with a NUL inside
 * would pass for its prefix, so such a certificate is refused. */
OpcUa_StatusCode copyNameString(const ASN1_IA5STRING* value, OpcUa_ByteString* out)
{
    const unsigned char* data = ASN1_STRING_get0_data(value);
    const int length = ASN1_STRING_length(value);
    // An empty name passes and becomes a single NUL byte with Length 1. The length is tested
    // before memchr because an empty string need not have a data pointer.
    if (length < 0 || (length > 0 && memchr(data, 0, static_cast<size_t>(length)) != nullptr)) {
        return OpcUa_BadCertificateInvalid;
    }
    return copyToNew(data, static_cast<size_t>(length), true, out);
}

// Takes the first URI, the first IP address and the first DNS name of the subject alternative name
// extension. For the sequence DNS a, URI u, DNS b the outputs are u and a, and b is passed over.
// When OpenSSL returns no name list the answer is Good and the outputs stay as the caller set
// them, so the caller has to empty them first.
OpcUa_StatusCode copyAlternativeNames(X509* certificate, OpcUa_ByteString* uri, OpcUa_ByteString* ip,
                                      OpcUa_ByteString* dns)
{
    OpcUaOpenSSL::GeneralNames names(
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr)));
    if (!names) {
        ERR_clear_error();
        return OpcUa_Good;
    }
    // An output the caller did not ask for counts as already taken, so the loop never writes
    // through a null pointer.
    bool uriTaken = uri == OpcUa_Null;
    bool ipTaken = ip == OpcUa_Null;
    bool dnsTaken = dns == OpcUa_Null;
    const int count = sk_GENERAL_NAME_num(names.get());
    OpcUa_StatusCode status = OpcUa_Good;
    // A Bad status ends the loop at once. Copies made before it stay in the outputs, and the
    // caller has to free them.
    for (int i = 0; i < count && OpcUa_IsNotBad(status); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
        if (name->type == GEN_URI && !uriTaken) {
            uriTaken = true;
            status = copyNameString(name->d.uniformResourceIdentifier, uri);
        } else if (name->type == GEN_DNS && !dnsTaken) {
            dnsTaken = true;
            status = copyNameString(name->d.dNSName, dns);
        } else if (name->type == GEN_IPADD && !ipTaken) {
            // The address is copied as the raw bytes of the certificate, without a NUL: 4 bytes
            // for IPv4 and 16 for IPv6. Zero bytes are normal in it, so copyNameString's NUL test
            // would be wrong here.
            ipTaken = true;
            const int length = ASN1_STRING_length(name->d.iPAddress);
            status = copyToNew(ASN1_STRING_get0_data(name->d.iPAddress), length > 0 ? static_cast<size_t>(length) : 0,
                               false, ip);
        }
    }
    return status;
}

// Picks the digest by its output size in bits, so SHA-1 is asked for as 160. Any other size gives
// null, which the caller must test before signing.
const EVP_MD* digestForBits(OpcUa_UInt32 bits)
{
    switch (bits) {
    case 160:
        return EVP_sha1();
    case 224:
        return EVP_sha224();
    case 256:
        return EVP_sha256();
    case 384:
        return EVP_sha384();
    case 512:
        return EVP_sha512();
    default:
        return nullptr;
    }
}

/* A random serial number of exactly 16 bytes: positive (top bit clear) and
 * without a leading zero byte, so its encoding never shrinks or grows. */
OpcUa_StatusCode setRandomSerial(X509* certificate)
{
    OpcUa_Guid guid;
    if (OpcUa_P_Guid_Create(&guid) == OpcUa_Null) {
        return OpcUa_Bad;
    }
    unsigned char bytes[sizeof(OpcUa_Guid)];
    static_assert(sizeof(bytes) == 16, "a GUID is 16 bytes");
    memcpy(bytes, &guid, sizeof(bytes));
    // Clearing bit 7 keeps the number positive and setting bit 6 keeps the first byte from being
    // zero, so it lands between 0x40 and 0x7F: 0xC3 becomes 0x43 and 0x05 becomes 0x45.
    bytes[0] = static_cast<unsigned char>((bytes[0] & 0x7F) | 0x40);
    BIGNUM* number = BN_bin2bn(bytes, sizeof(bytes), nullptr);
    // The number is written into the serial field the certificate already owns, so nothing has to
    // be attached afterwards. BN_free accepts null, which covers a failed BN_bin2bn.
    bool done = number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate)) != nullptr;
    BN_free(number);
    return done ? OpcUa_Good : failed(OpcUa_Bad);
}

/* Writes a PKCS#1 encoding into the caller's key buffer. The key's Length
 * on entry is that buffer's capacity; on return it is the encoding's size. */
OpcUa_StatusCode writeKey(EVP_PKEY* key, bool privatePart, OpcUa_UInt32 type, OpcUa_Key* out)
{
    const int length = OpcUaOpenSSL::pkcs1Length(key, privatePart);
    if (length <= 0) {
        return failed(OpcUa_Bad);
    }
    // The capacity has to be read before Length is overwritten with the size needed. With a
    // capacity of 200 and an encoding of 270 bytes the answer is BadOutOfRange and Length is 270,
    // so the caller can allocate that much and call again.
    const OpcUa_Int32 capacity = out->Key.Length;
    out->Key.Length = length;
    if (out->Key.Data == OpcUa_Null) {
        return OpcUa_Good;
    }
    if (capacity < length) {
        return OpcUa_BadOutOfRange;
    }
    // The size actually written is checked against the size announced, and only then are Length
    // and Type set. A size query therefore leaves Type unchanged.
    const int written = OpcUaOpenSSL::pkcs1Write(key, privatePart, out->Key.Data);
    if (written <= 0 || written > length) {
        return failed(OpcUa_Bad);
    }
    out->Key.Length = written;
    out->Type = type;
    return OpcUa_Good;
}

static_assert(OpcUaOpenSSL::kDefaultCertificateCacheEntries == OpcUa_P_OpenSSL_X509_PublicKeyCache_DefaultEntries &&
                  OpcUaOpenSSL::kDefaultCertificateCacheBytes == OpcUa_P_OpenSSL_X509_PublicKeyCache_DefaultBytes,
              "the cache's defaults are those the header promises");

/* A cached PKCS#1 encoding into the caller's key buffer, by writeKey's rule. */
OpcUa_StatusCode writeCachedKey(const std::string& encoded, OpcUa_Key* out)
{
    // The same two-call exchange as in writeKey, but the bytes are already encoded and only need
    // copying. The type is fixed because the string holds a public key.
    const OpcUa_Int32 capacity = out->Key.Length;
    out->Key.Length = static_cast<OpcUa_Int32>(encoded.size());
    if (out->Key.Data == OpcUa_Null) {
        return OpcUa_Good;
    }
    if (capacity < out->Key.Length) {
        return OpcUa_BadOutOfRange;
    }
    memcpy(out->Key.Data, encoded.data(), encoded.size());
    out->Type = OpcUa_Crypto_KeyType_Rsa_Public;
    return OpcUa_Good;
}

}  // namespace

OPCUA_BEGIN_EXTERN_C

OpcUa_StatusCode OpcUa_P_OpenSSL_X509_LoadFromFile(OpcUa_StringA a_fileName, OpcUa_P_FileFormat a_fileFormat,
                                                   OpcUa_StringA a_sPassword, OpcUa_ByteString* a_pCertificate)
{
    // The output is written only by the final encoding step; failures before it leave it
    // unchanged.
    if (a_fileName == OpcUa_Null || a_fileName[0] == '\0' || a_pCertificate == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    OpcUaOpenSSL::PlatformBuffer contents;
    OpcUa_StatusCode status = OpcUaOpenSSL::readFile(a_fileName, contents);
    if (OpcUa_IsBad(status)) {
        return status;
    }
    OpcUaOpenSSL::Certificate certificate;
    // The password is used for PKCS#12 alone. An unknown format is noticed only after the file was
    // read, so a file that cannot be read reports its own status first.
    switch (a_fileFormat) {
    case OpcUa_Crypto_Encoding_PEM:
        certificate = OpcUaOpenSSL::readPemCertificate(contents);
        break;
    case OpcUa_Crypto_Encoding_PKCS12:
        // The result of the call is not looked at: a certificate that could not be extracted stays
        // empty and is caught by the common test after the switch.
        OpcUaOpenSSL::parsePkcs12(contents, a_sPassword, nullptr, &certificate);
        break;
    case OpcUa_Crypto_Encoding_DER:
        certificate = OpcUaOpenSSL::decodeCertificate(contents.bytes());
        break;
    default:
        return OpcUa_BadNotSupported;
    }
    if (!certificate) {
        return failed(OpcUa_Bad);
    }
    return OpcUaOpenSSL::certificateEncode(certificate.get(), a_pCertificate);
}

// Reads an RSA private key in one of three formats and returns it as a newly allocated PKCS#1
// encoding. Apart from the early returns, a failure clears the output, which frees its Data; the
// caller must therefore pass a byte string that is empty or owns platform memory.
OpcUa_StatusCode OpcUa_P_OpenSSL_RSA_LoadPrivateKeyFromFile(OpcUa_StringA a_privateKeyFile,
                                                            OpcUa_P_FileFormat a_fileFormat, OpcUa_StringA a_password,
                                                            OpcUa_ByteString* a_pPrivateKey)
{
    if (a_pPrivateKey == OpcUa_Null || a_fileFormat == OpcUa_Crypto_Encoding_Invalid ||
        a_privateKeyFile == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    OpcUaOpenSSL::PlatformBuffer contents;
    OpcUa_StatusCode status = OpcUaOpenSSL::readFile(a_privateKeyFile, contents);
    if (status == OpcUa_BadInvalidArgument) {
        return status; /* not opened: the output stays as it was */
    }
    OpcUaOpenSSL::PKey key;
    if (OpcUa_IsNotBad(status)) {
        switch (a_fileFormat) {
        case OpcUa_Crypto_Encoding_PEM:
            key = OpcUaOpenSSL::readPemPrivateKey(contents, a_password);
            break;
        case OpcUa_Crypto_Encoding_PKCS12:
            OpcUaOpenSSL::parsePkcs12(contents, a_password, &key, nullptr);
            break;
        case OpcUa_Crypto_Encoding_DER:
            key = OpcUaOpenSSL::decodeRsaPrivateKey(contents.bytes());
            break;
        default:
            status = OpcUa_BadNotSupported;
            break;
        }
    }
    // A key that could not be decoded is still null here, so isRsa is asked about null as well and
    // has to reject it. An unsupported format keeps its own status because this test is then
    // skipped.
    if (OpcUa_IsNotBad(status) && !OpcUaOpenSSL::isRsa(key.get())) {
        status = failed(OpcUa_Bad);
    }
    if (OpcUa_IsNotBad(status)) {
        status = OpcUaOpenSSL::pkcs1Encode(key.get(), true, a_pPrivateKey);
    }
    if (OpcUa_IsBad(status)) {
        OpcUa_P_ByteString_Clear(a_pPrivateKey);
    }
    return status;
}

// Treats the file as PKCS#12 whatever its name says and writes the private key by writeKey's rule.
// Asking for the length first and the key second reads and parses the file twice.
OpcUa_StatusCode OpcUa_P_OpenSSL_X509_GetPrivateKey(OpcUa_CryptoProvider* a_pProvider,
                                                    OpcUa_StringA a_certificateFileName, OpcUa_StringA a_password,
                                                    OpcUa_Key* a_pPrivateKey)
{
    if (a_pPrivateKey == OpcUa_Null || a_certificateFileName == OpcUa_Null || a_pProvider == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    OpcUaOpenSSL::PlatformBuffer contents;
    OpcUa_StatusCode status = OpcUaOpenSSL::readFile(a_certificateFileName, contents);
    if (OpcUa_IsBad(status)) {
        return status;
    }
    OpcUaOpenSSL::PKey key;
    // Both tests are needed: a container can be parsed successfully and yet hold no private key.
    if (!OpcUaOpenSSL::parsePkcs12(contents, a_password, &key, nullptr) || !key) {
        return OpcUa_Bad;
    }
    if (!OpcUaOpenSSL::isRsa(key.get())) {
        return OpcUa_BadNotSupported;
    }
    return writeKey(key.get(), true, OpcUa_Crypto_KeyType_Rsa_Private, a_pPrivateKey);
}

// Answers from the shared decoded certificate, which carries the public key already encoded as
// PKCS#1. The password is ignored.
OpcUa_StatusCode OpcUa_P_OpenSSL_X509_GetPublicKey(OpcUa_CryptoProvider* a_pProvider,
                                                   OpcUa_ByteString* a_pCertificate, OpcUa_StringA /*a_password*/,
                                                   OpcUa_Key* a_pPublicKey)
{
    if (a_pProvider == OpcUa_Null || a_pCertificate == OpcUa_Null || a_pCertificate->Data == OpcUa_Null ||
        a_pPublicKey == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    const OpcUaOpenSSL::SharedCertificate certificate = OpcUaOpenSSL::sharedCertificate(*a_pCertificate);
    if (!certificate) {
        return OpcUa_BadCertificateInvalid;
    }
    // The certificate can be decoded although its key cannot be used; keyStatus keeps the reason,
    // and it is passed on unchanged.
    if (OpcUa_IsBad(certificate->keyStatus)) {
        return certificate->keyStatus;
    }
    return writeCachedKey(certificate->publicKey, a_pPublicKey);
}

void OpcUa_P_OpenSSL_X509_SetPublicKeyCacheLimits(OpcUa_UInt32 a_maxEntries, OpcUa_UInt32 a_maxBytes)
{
    OpcUaOpenSSL::setCertificateCacheLimits(a_maxEntries, a_maxBytes);
}

OpcUa_UInt64 OpcUa_P_OpenSSL_X509_PublicKeyDecodings(void)
{
    return OpcUaOpenSSL::sharedCertificateDecodings();
}

OpcUa_UInt64 OpcUa_P_OpenSSL_X509_CertificateDecodings(void)
{
    return OpcUaOpenSSL::certificateDecodings();
}

namespace {

// Formats a certificate time as, for example, "2030-01-31 12:00:00 UTC", which takes 23 characters
// plus the NUL and so fits the 32 bytes. A missing or malformed time gives a fixed text, so the
// field always holds a terminated string.
void writeTime(const ASN1_TIME* time, OpcUa_CharA (&text)[32])
{
    text[0] = '\0';
    struct tm parts;
    memset(&parts, 0, sizeof(parts));
    if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) {
        snprintf(text, sizeof(text), "(unreadable)");
        return;
    }
    strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S UTC", &parts);
}

}  // namespace

// Good means that the check could be carried out, not that the certificate passed: the caller has
// to read keyMatches and validity. Validity is -1 before the period, 1 after it and 0 otherwise.
OpcUa_StatusCode OpcUa_P_OpenSSL_X509_CheckOwnCertificate(const OpcUa_ByteString* a_pCertificate,
                                                          const OpcUa_Key* a_pPrivateKey, OpcUa_Int64 a_now,
                                                          OpcUa_P_OpenSSL_OwnCertificateCheck* a_pCheck)
{
    if (a_pCertificate == OpcUa_Null || a_pPrivateKey == OpcUa_Null || a_pCheck == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    // Cleared before anything can fail, so that after an error past this point the caller sees no
    // match and empty texts, not leftovers of an earlier check.
    memset(a_pCheck, 0, sizeof(*a_pCheck));
    if (a_pCertificate->Data == OpcUa_Null || a_pCertificate->Length <= 0) {
        return OpcUa_BadCertificateInvalid;
    }
    OpcUaOpenSSL::SharedCertificate certificate = OpcUaOpenSSL::sharedCertificate(*a_pCertificate);
    if (!certificate || !certificate->x509) {
        return failed(OpcUa_BadCertificateInvalid);
    }
    // The key is examined after the certificate, so when both are unusable the caller hears about
    // the certificate.
    if (a_pPrivateKey->Key.Data == OpcUa_Null || a_pPrivateKey->Key.Length <= 0) {
        return OpcUa_BadInvalidArgument;
    }
    OpcUaOpenSSL::PKey key = OpcUaOpenSSL::decodeRsaPrivateKey(a_pPrivateKey->Key);
    if (!key) {
        return failed(OpcUa_BadInvalidArgument);
    }
    X509* x509 = certificate->x509.get();
    // Compares the public halves only: nothing is signed or decrypted.
    a_pCheck->keyMatches = X509_check_private_key(x509, key.get()) == 1 ? OpcUa_True : OpcUa_False;
    const ASN1_TIME* notBefore = X509_get0_notBefore(x509);
    const ASN1_TIME* notAfter = X509_get0_notAfter(x509);
    writeTime(notBefore, a_pCheck->notBefore);
    writeTime(notAfter, a_pCheck->notAfter);
    // The caller supplies the moment of comparison as seconds since the Unix epoch; the system
    // clock is not read.
    time_t now = static_cast<time_t>(a_now);
    // X509_cmp_time is positive when the certificate's time is later than now, and negative when
    // it is earlier or equal. A notBefore equal to now is thus already valid, and a notAfter equal
    // to now already counts as expired.
    if (notBefore != nullptr && X509_cmp_time(notBefore, &now) > 0) {
        a_pCheck->validity = -1;
    } else if (notAfter != nullptr && X509_cmp_time(notAfter, &now) < 0) {
        a_pCheck->validity = 1;
    }
    // The call is made for its side effect; its result is not used.
    failed(OpcUa_Good);
    return OpcUa_Good;
}

// Copies the signature bits of the certificate and reports the signature algorithm as an OpenSSL
// NID. Length and Algorithm are set before the buffer is looked at, so a size query and a buffer
// that is too small both deliver them.
OpcUa_StatusCode OpcUa_P_OpenSSL_X509_GetSignature(OpcUa_CryptoProvider* a_pProvider,
                                                   OpcUa_ByteString* a_pCertificate, OpcUa_Signature* a_pSignature)
{
    if (a_pSignature == OpcUa_Null || a_pCertificate == OpcUa_Null || a_pProvider == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    const OpcUaOpenSSL::SharedCertificate decoded = OpcUaOpenSSL::sharedCertificate(*a_pCertificate);
    if (!decoded) {
        return OpcUa_Bad;
    }
    // The pointer is borrowed from the shared certificate and is valid only while decoded exists;
    // it must not be freed here. The same holds for the signature taken from it.
    X509* certificate = decoded->x509.get();
    const ASN1_BIT_STRING* signature = nullptr;
    X509_get0_signature(&signature, nullptr, certificate);
    const int length = signature != nullptr ? ASN1_STRING_length(signature) : -1;
    if (length < 0) {
        return failed(OpcUa_Bad);
    }
    // Saved first, because the next line replaces the buffer's capacity with the length of the
    // signature.
    const OpcUa_Int32 capacity = a_pSignature->Signature.Length;
    a_pSignature->Signature.Length = length;
    a_pSignature->Algorithm = static_cast<OpcUa_UInt32>(X509_get_signature_nid(certificate));
    // Zero is NID_undef: OpenSSL does not know the algorithm, so the caller could not interpret
    // the bytes.
    if (a_pSignature->Algorithm == 0) {
        return failed(OpcUa_Bad);
    }
    if (a_pSignature->Signature.Data == OpcUa_Null || length == 0) {
        return OpcUa_Good;
    }
    if (capacity < length) {
        return OpcUa_BadOutOfRange;
    }
    // The mask keeps the upper half of the status, which holds severity and code, and drops the
    // informational low 16 bits.
    return OpcUa_P_Memory_MemCpy(a_pSignature->Signature.Data, static_cast<OpcUa_UInt32>(capacity),
                                 const_cast<unsigned char*>(ASN1_STRING_get0_data(signature)),
                                 static_cast<OpcUa_UInt32>(length)) &
           0xFFFF0000u;
}

OpcUa_StatusCode OpcUa_P_OpenSSL_X509_GetCertificateThumbprint(OpcUa_CryptoProvider* a_pProvider,
                                                               OpcUa_ByteString* a_pCertificate,
                                                               OpcUa_ByteString* a_pCertificateThumbprint)
{
    if (a_pProvider == OpcUa_Null || a_pCertificate == OpcUa_Null || a_pCertificateThumbprint == OpcUa_Null ||
        a_pCertificate->Data == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    // The length is the same for every certificate, so a size query is answered without decoding,
    // and a certificate that cannot be decoded is reported only by the second call. Length on
    // entry is not read as a capacity: the buffer must hold 20 bytes.
    a_pCertificateThumbprint->Length = kThumbprintLength;
    if (a_pCertificateThumbprint->Data == OpcUa_Null) {
        return OpcUa_Good;
    }
    const OpcUaOpenSSL::SharedCertificate certificate = OpcUaOpenSSL::sharedCertificate(*a_pCertificate);
    if (!certificate || !certificate->hasThumbprint) {
        return OpcUa_Bad;
    }
    memcpy(a_pCertificateThumbprint->Data, certificate->thumbprint, kThumbprintLength);
    return OpcUa_Good;
}

// Fills whichever outputs are not null; the byte strings receive new buffers that the caller
// frees. It is all or nothing: after a failure every requested byte string is empty and both
// numbers are 0.
OpcUa_StatusCode OpcUa_P_OpenSSL_PKI_ExtractCertificateData(OpcUa_ByteString* a_pCertificate,
                                                            OpcUa_ByteString* a_pIssuer, OpcUa_ByteString* a_pSubject,
                                                            OpcUa_ByteString* a_pSubjectUri,
                                                            OpcUa_ByteString* a_pSubjectIP,
                                                            OpcUa_ByteString* a_pSubjectDNS,
                                                            OpcUa_ByteString* a_pCertThumbprint,
                                                            OpcUa_UInt32* a_pSubjectHash,
                                                            OpcUa_UInt32* a_pCertRawLength)
{
    if (a_pCertificate == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_ByteString* const outputs[] = {a_pIssuer,    a_pSubject,    a_pSubjectUri,
                                         a_pSubjectIP, a_pSubjectDNS, a_pCertThumbprint};
    // The old Data pointers are dropped without being freed, so the caller must not pass byte
    // strings that still own memory. The reset also lets the cleanup below free each Data, which
    // by then is either null or a copy made in this call.
    for (OpcUa_ByteString* output : outputs) {
        if (output != OpcUa_Null) {
            output->Length = 0;
            output->Data = OpcUa_Null;
        }
    }
    if (a_pSubjectHash != OpcUa_Null) {
        *a_pSubjectHash = 0;
    }
    if (a_pCertRawLength != OpcUa_Null) {
        *a_pCertRawLength = 0;
    }

    const OpcUaOpenSSL::SharedCertificate decoded = OpcUaOpenSSL::sharedCertificate(*a_pCertificate);
    if (!decoded) {
        return OpcUa_Bad;
    }
    X509* certificate = decoded->x509.get();
    const long encodedLength = decoded->encodedLength;
    OpcUa_StatusCode status = OpcUa_Good;
    if (a_pIssuer != OpcUa_Null) {
        status = copyNameText(X509_get_issuer_name(certificate), a_pIssuer);
    }
    if (OpcUa_IsNotBad(status) && a_pSubject != OpcUa_Null) {
        status = copyNameText(X509_get_subject_name(certificate), a_pSubject);
    }
    // Each step runs only while the status is good, so the first failure is the one returned. The
    // alternative names are decoded only if at least one of the three is wanted.
    if (OpcUa_IsNotBad(status) &&
        (a_pSubjectUri != OpcUa_Null || a_pSubjectIP != OpcUa_Null || a_pSubjectDNS != OpcUa_Null)) {
        status = copyAlternativeNames(certificate, a_pSubjectUri, a_pSubjectIP, a_pSubjectDNS);
    }
    if (OpcUa_IsNotBad(status) && a_pCertThumbprint != OpcUa_Null) {
        status = decoded->hasThumbprint ? copyToNew(decoded->thumbprint, kThumbprintLength, false, a_pCertThumbprint)
                                        : OpcUa_Bad;
    }
    if (OpcUa_IsBad(status)) {
        // A failure in a late step, such as a refused DNS name, also takes back the issuer and
        // subject copied before it.
        for (OpcUa_ByteString* output : outputs) {
            if (output != OpcUa_Null) {
                OpcUa_P_Memory_Free(output->Data);
                output->Length = 0;
                output->Data = OpcUa_Null;
            }
        }
        return status;
    }
    // The numbers are written after the last step that can fail, which keeps them 0 in the error
    // case.
    if (a_pSubjectHash != OpcUa_Null) {
        *a_pSubjectHash = static_cast<OpcUa_UInt32>(X509_subject_name_hash(certificate));
    }
    if (a_pCertRawLength != OpcUa_Null) {
        *a_pCertRawLength = static_cast<OpcUa_UInt32>(encodedLength);
    }
    return OpcUa_Good;
}

// RSA is the only key type offered; other values are refused before anything is written.
OpcUa_StatusCode OpcUa_P_OpenSSL_GenerateAsymmetricKeyPair(OpcUa_CryptoProvider* a_pProvider, OpcUa_UInt32 a_type,
                                                           OpcUa_UInt32 a_bits, OpcUa_Key* a_pPublicKey,
                                                           OpcUa_Key* a_pPrivateKey)
{
    if (a_type != OpcUa_Crypto_Rsa_Id) {
        return OpcUa_BadInvalidArgument;
    }
    return OpcUa_P_OpenSSL_RSA_GenerateKeys(a_pProvider, a_bits, a_pPublicKey, a_pPrivateKey);
}

OpcUa_StatusCode OpcUa_P_OpenSSL_RSA_GenerateKeys(OpcUa_CryptoProvider* a_pProvider, OpcUa_UInt32 a_bits,
                                                  OpcUa_Key* a_pPublicKey, OpcUa_Key* a_pPrivateKey)
{
    if (a_pPrivateKey == OpcUa_Null || a_pPublicKey == OpcUa_Null || a_pProvider == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    // Both pointers are reset without freeing, because the encodings below go into new buffers.
    // The caller must not pass keys that still own memory.
    a_pPublicKey->Key.Data = OpcUa_Null;
    a_pPrivateKey->Key.Data = OpcUa_Null;
    // The provider states its limits in bytes and the request is in bits: limits of 128 and 256
    // admit 1024 to 2048 bits, both ends included. The wide type keeps the multiplication from
    // overflowing.
    const long long minimumBits = 8LL * a_pProvider->MinimumAsymmetricKeyLength;
    const long long maximumBits = 8LL * a_pProvider->MaximumAsymmetricKeyLength;
    if (static_cast<long long>(a_bits) < minimumBits || static_cast<long long>(a_bits) > maximumBits) {
        return OpcUa_BadInvalidArgument;
    }
    // For "RSA" the size travels as a variable argument that OpenSSL reads as a size_t, so the
    // cast is required; a 32-bit value would be read wrongly.
    OpcUaOpenSSL::PKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(a_bits)));
    if (!key) {
        return failed(OpcUa_Bad);
    }
    OpcUa_StatusCode status = OpcUaOpenSSL::pkcs1Encode(key.get(), false, &a_pPublicKey->Key);
    if (OpcUa_IsBad(status)) {
        return status;
    }
    status = OpcUaOpenSSL::pkcs1Encode(key.get(), true, &a_pPrivateKey->Key);
    if (OpcUa_IsBad(status)) {
        // The pair is delivered whole or not at all, so the public half already encoded is
        // released when the private half fails.
        OpcUa_P_ByteString_Clear(&a_pPublicKey->Key);
        return status;
    }
    a_pPublicKey->Type = OpcUa_Crypto_KeyType_Rsa_Public;
    a_pPrivateKey->Type = OpcUa_Crypto_KeyType_Rsa_Private;
    return OpcUa_Good;
}

// Builds a version 3 certificate whose issuer equals its subject, in this order: serial number,
// public key, names, validity, extensions, signature. The keys arrive by value, but their bytes
// still belong to the caller and are not freed. The output is replaced only after signing
// succeeded, so an earlier failure leaves its old content in place.
OpcUa_StatusCode OpcUa_P_OpenSSL_X509_SelfSigned_Custom_Create(
    OpcUa_CryptoProvider* /*a_pProvider*/, OpcUa_Int32 a_serialNumber, OpcUa_UInt32 a_validToInSec,
    OpcUa_P_Crypto_NameEntry* a_pNameEntries, OpcUa_UInt32 a_nameEntriesCount, OpcUa_Key a_subjectPublicKey,
    OpcUa_P_Crypto_Extension* a_pExtensions, OpcUa_UInt32 a_extensionsCount, OpcUa_UInt32 a_signatureDigestBits,
    OpcUa_Key a_issuerPrivateKey, OpcUa_ByteString* a_pCertificate)
{
    if (a_pNameEntries == OpcUa_Null || a_pExtensions == OpcUa_Null || a_issuerPrivateKey.Key.Data == OpcUa_Null ||
        a_pCertificate == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    if (a_subjectPublicKey.Type != OpcUa_Crypto_KeyType_Rsa_Public ||
        a_issuerPrivateKey.Type != OpcUa_Crypto_KeyType_Rsa_Private) {
        return OpcUa_BadInvalidArgument;
    }
    OpcUaOpenSSL::PKey subjectKey = OpcUaOpenSSL::decodeRsaPublicKey(a_subjectPublicKey.Key);
    OpcUaOpenSSL::PKey signingKey = OpcUaOpenSSL::decodeRsaPrivateKey(a_issuerPrivateKey.Key);
    if (!subjectKey || !signingKey) {
        return OpcUa_Bad;
    }
    OpcUaOpenSSL::Certificate certificate(X509_new());
    // The version field counts from zero, so 2 stands for X.509 version 3, which is needed to
    // carry extensions.
    if (!certificate || X509_set_version(certificate.get(), 2) != 1) {
        return failed(OpcUa_Bad);
    }
    // A serial number of 0 asks for a random one; any other value is used as given.
    if (a_serialNumber != 0) {
        if (ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), a_serialNumber) != 1) {
            return failed(OpcUa_Bad);
        }
    } else {
        OpcUa_StatusCode status = setRandomSerial(certificate.get());
        if (OpcUa_IsBad(status)) {
            return status;
        }
    }
    if (X509_set_pubkey(certificate.get(), subjectKey.get()) != 1) {
        return failed(OpcUa_Bad);
    }

    OpcUaOpenSSL::Name name(X509_NAME_new());
    if (!name) {
        return failed(OpcUa_Bad);
    }
    // Entries are appended in the caller's order, which becomes the order inside the encoded name.
    // The first bad entry abandons the certificate.
    for (OpcUa_UInt32 i = 0; i < a_nameEntriesCount; ++i) {
        OpcUa_StatusCode status = OpcUa_P_OpenSSL_X509_Name_AddEntry(name.get(), &a_pNameEntries[i]);
        if (OpcUa_IsBad(status)) {
            return status;
        }
    }
    // Both setters copy the name, so the local object is still released at the end of the
    // function.
    if (X509_set_subject_name(certificate.get(), name.get()) != 1 ||
        X509_set_issuer_name(certificate.get(), name.get()) != 1) {
        return failed(OpcUa_Bad);
    }

    /* One clock reading for both ends, so the validity is exactly as asked. */
    time_t now = time(nullptr);
    if (X509_time_adj_ex(X509_getm_notBefore(certificate.get()), 0, 0, &now) == nullptr ||
        X509_time_adj_ex(X509_getm_notAfter(certificate.get()), 0, static_cast<long>(a_validToInSec), &now) ==
            nullptr) {
        return failed(OpcUa_Bad);
    }

    // The context starts uninitialised, so its configuration database must be set to none
    // explicitly. The certificate serves as both issuer and subject, which lets extensions such as
    // key identifiers be computed from it; that is why the public key and the names have to be in
    // place by now.
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate.get(), certificate.get(), nullptr, nullptr, 0);
    for (OpcUa_UInt32 i = 0; i < a_extensionsCount; ++i) {
        OpcUa_StatusCode status =
            OpcUa_P_OpenSSL_X509_AddCustomExtension(certificate.get(), &a_pExtensions[i], &context);
        if (OpcUa_IsBad(status)) {
            return status;
        }
    }

    const EVP_MD* md = digestForBits(a_signatureDigestBits);
    if (md == nullptr) {
        return OpcUa_BadNotSupported;
    }
    // Signing comes after the last change, since a later one would invalidate the signature. The
    // result is verified at once, so a signature that does not check out is never handed to the
    // caller.
    if (X509_sign(certificate.get(), signingKey.get(), md) <= 0 ||
        X509_verify(certificate.get(), signingKey.get()) != 1) {
        return failed(OpcUa_Bad);
    }
    // Frees what the caller's byte string held before the new encoding goes in, so on entry it
    // must be empty or own platform memory.
    OpcUa_P_ByteString_Clear(a_pCertificate);
    return OpcUaOpenSSL::certificateEncode(certificate.get(), a_pCertificate);
}

OpcUa_StatusCode OpcUa_P_OpenSSL_X509_Name_AddEntry(X509_NAME* a_pX509Name, OpcUa_P_Crypto_NameEntry* a_pNameEntry)
{
    if (a_pX509Name == OpcUa_Null || a_pNameEntry == OpcUa_Null || a_pNameEntry->Name == OpcUa_Null ||
        a_pNameEntry->Value == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    const int nid = OBJ_txt2nid(a_pNameEntry->Name);
    if (nid == NID_undef) {
        return failed(OpcUa_BadNotSupported);
    }
    // The value is read as NUL-terminated UTF-8. The first -1 has OpenSSL measure it, the second
    // appends the entry at the end, and the 0 opens a new name component instead of joining the
    // previous one.
    if (X509_NAME_add_entry_by_NID(a_pX509Name, nid, MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(a_pNameEntry->Value), -1, -1, 0) != 1) {
        return failed(OpcUa_Bad);
    }
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_P_OpenSSL_X509_AddCustomExtension(X509* a_pCertificate, OpcUa_P_Crypto_Extension* a_pExtension,
                                                         X509V3_CTX* a_pX509V3Context)
{
    if (a_pX509V3Context == OpcUa_Null || a_pExtension == OpcUa_Null || a_pExtension->Name == OpcUa_Null ||
        a_pExtension->Value == OpcUa_Null || a_pCertificate == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    // Name and value use the syntax of OpenSSL's configuration files, for example
    // "basicConstraints" with "critical,CA:FALSE". The context supplies the certificates that some
    // values refer to.
    OpcUaOpenSSL::Extension extension(
        X509V3_EXT_nconf(nullptr, a_pX509V3Context, a_pExtension->Name, a_pExtension->Value));
    // The extension is appended as a copy, so the local object keeps its ownership and is freed on
    // return whether or not the call succeeded.
    if (!extension || X509_add_ext(a_pCertificate, extension.get(), -1) != 1) {
        return failed(OpcUa_Bad);
    }
    return OpcUa_Good;
}

OPCUA_END_EXTERN_C
