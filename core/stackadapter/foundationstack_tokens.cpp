/* User identity token secrets: the client encrypts a password or issued
 * token with the server certificate's public key together with the server's
 * last nonce; the server decrypts it with its private key and checks the
 * length and the nonce. Everything that comes out of a decryption is hostile
 * until those checks pass. */
#include <string>

#include <string.h>

#include <openssl/crypto.h>

#include "core/application/qxapplication.h"
#include "core/client/qxclientsession.h"
#include "core/server/qxserverendpoint.h"
#include "core/server/qxserversession.h"
#include "core/types/applicationdescriptionstruct.h"
#include "core/types/signaturedatastruct.h"
#include "core/types/bytestringstruct.h"
#include "core/types/useridentitytokenstruct.h"
#include "foundationstack.h"
#include "nalto_sync.h"
#include "opcua_standardstatus.h"
#include "nalto_escapedtext.h"
#include "nalto_log.h"
#include "opcua_crypto.h"
#include "opcua_memory.h"
#include "qx_enumerations.h"

using NaltoUtil::SyncLock;

namespace {

const char* const cSourceFoundationTokens = "FoundationStack";
// The argument is pasted into a stream expression, so callers may chain values with <<; both log
// macros are undefined again at the end of the file.
#define TOKEN_LOG(text) NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSourceFoundationTokens, text)
/* Why a secret could not be decrypted is told at Debug level only: at Error
 * level every such failure reads alike, so that the log is no oracle. */
#define SECRET_DETAIL_LOG(text) NALTO_LOG_SRC(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core, cSourceFoundationTokens, text)

// The secret's length prefix is 4 bytes; a plain text larger than this is never made nor accepted.
constexpr unsigned long long cMaxPlainText = 0x7FFFFFF0ull;

// An empty policy string does not count as None here, which is why validateUserIdentity tests for
// an empty policy separately.
bool IsNonePolicyFoundationTokens(const std::string& policy) { return policy == OpcUa_SecurityPolicy_None; }

// The secret and the encryption algorithm of a user name or issued token; false for another kind.
bool SecretOf(const UserIdentityTokenStruct& token, ByteStringStruct& secret, std::string& algorithm, bool& named) {
    // Set first, so that each return of false leaves it false. False is also returned when the
    // typed token cannot be read, so a caller cannot take false as proof that the token is of a
    // kind without a secret.
    named = false;
    if (token.m_type == UserIdentityTokenStruct::UserName) {
        UserNameIdentityTokenStruct t;
        if (QxStatusIsBad(token.getUserNameIdentityToken(t))) return false;
        secret.set(t.m_password);
        // A null and an empty algorithm name mean the same: the secret is not marked encrypted.
        // Both give named = false and algorithm = "", so that callers never build a std::string
        // from a null pointer.
        named = t.m_encryptionAlgorithm != nullptr && *t.m_encryptionAlgorithm != '\0';
        algorithm = named ? t.m_encryptionAlgorithm : "";
        return true;
    }
    if (token.m_type == UserIdentityTokenStruct::IssuedToken) {
        IssuedIdentityTokenStruct t;
        if (QxStatusIsBad(token.getIssuedIdentityToken(t))) return false;
        secret.set(t.m_tokenData);
        named = t.m_encryptionAlgorithm != nullptr && *t.m_encryptionAlgorithm != '\0';
        algorithm = named ? t.m_encryptionAlgorithm : "";
        return true;
    }
    return false;
}

// Replaces the secret (and, when given, the algorithm) of a user name or issued token.
tagEnumStatusCode ReplaceSecret(UserIdentityTokenStruct& token, const unsigned char* bytes, unsigned int length,
                                const char* algorithm, bool setAlgorithm) {
    // The typed token is read out, changed and written back, each step running only if the one
    // before succeeded; a failure before the write-back leaves the caller's token as it was. A
    // type other than UserName is handled as an issued token, so call this only for tokens on
    // which SecretOf has returned true.
    if (token.m_type == UserIdentityTokenStruct::UserName) {
        UserNameIdentityTokenStruct t;
        tagEnumStatusCode status = token.getUserNameIdentityToken(t);
        if (!QxStatusIsBad(status)) status = t.setPassword(length, bytes);
        // A separate flag decides this, not a null algorithm: decryption passes false and thereby
        // keeps the name the token arrived with, while encryption passes true to record the
        // algorithm it used.
        if (!QxStatusIsBad(status) && setAlgorithm) status = t.setEncryptionAlgorithm(algorithm);
        if (!QxStatusIsBad(status)) status = token.setUserNameIdentityToken(t);
        // The local copy may hold a password in clear, so it is wiped on success and on failure
        // alike. This has to stay after the write-back, which still reads these bytes.
        if (t.m_password.getData() != nullptr) OPENSSL_cleanse(t.m_password.getData(), t.m_password.getLength());
        return status;
    }
    IssuedIdentityTokenStruct t;
    tagEnumStatusCode status = token.getIssuedIdentityToken(t);
    if (!QxStatusIsBad(status)) status = t.setData(length, bytes);
    if (!QxStatusIsBad(status) && setAlgorithm) status = t.setEncryptionAlgorithm(algorithm);
    if (!QxStatusIsBad(status)) status = token.setIssuedIdentityToken(t);
    if (t.m_tokenData.getData() != nullptr) OPENSSL_cleanse(t.m_tokenData.getData(), t.m_tokenData.getLength());
    return status;
}

// A buffer of stack memory freed (and wiped) with its holder.
struct Buffer {
    // The size is judged in 64 bits but stored in 32. A size of 0x100000005 gives length 5 and a
    // null data pointer, so users must test data before they rely on length.
    explicit Buffer(unsigned long long size) : length(static_cast<OpcUa_UInt32>(size)) {
        // Assigned in the body on purpose: data is declared before length, so in the initializer
        // list it would be set first and would read a length that has no value yet. Zero and sizes
        // above the limit are never allocated.
        data = size > 0 && size <= cMaxPlainText ? static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(length)) : nullptr;
    }
    ~Buffer() {
        if (data != nullptr) {
            // Wipes the whole allocation, however few bytes were used. OPENSSL_cleanse is not
            // removed by the optimizer, as a memset just before a free may be.
            OPENSSL_cleanse(data, length);
            OpcUa_Memory_Free(data);
        }
    }
    // Two holders of one block would free it twice, so copying is ruled out.
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    // Owned by this holder; null when the size was refused or the allocation failed.
    OpcUa_Byte* data;
    OpcUa_UInt32 length;
};

// The length in bytes of the key of the server's instance certificate under the policy; 0 when any step fails.
unsigned int ServerKeyBlockLength(const std::string& policy, const ByteStringStruct& serverCertificate) {
    KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
    OpcUa_CryptoProvider* provider = nullptr;
    if (stack.isNull() || QxStatusIsBad(stack->getCryptoProvider(provider, policy)) || provider == nullptr) return 0;
    OpcUa_Key publicKey;
    // Initialized before the first call that can fail, so that the single clear below is valid on
    // every path.
    OpcUa_Key_Initialize(&publicKey);
    OpcUa_UInt32 bits = 0;
    // The key length is asked only once the public key could be read; failure of either call
    // forces the result to 0, even if bits was already written.
    if (QxStatusIsBad(FoundationStack::getPublicKey(provider, serverCertificate, publicKey)) ||
        QxStatusIsBad(QxStatus(OpcUa_Crypto_GetAsymmetricKeyLength(provider, publicKey, &bits))))
        bits = 0;
    OpcUa_Key_Clear(&publicKey);
    // Bits to bytes: a 2048-bit key gives 256, the size of one RSA cipher block.
    return bits / 8;
}

}  // namespace

// Starts from a full copy of the token and replaces only its secret, as the last step. The plain
// text is a 4-byte length, the secret and the server's nonce, the layout that
// decryptUserIdentityToken takes apart. Callers must heed the status: after a failure the output
// may still be the unencrypted copy.
tagEnumStatusCode FoundationStack::encryptUserIdentityToken(KwCmnPointer<QxClientSession> session,
                                                            const UserIdentityTokenStruct& token,
                                                            const std::string& policy,
                                                            UserIdentityTokenStruct& encrypted) {
    tagEnumStatusCode status = encrypted.set(token);
    if (QxStatusIsBad(status)) {
        TOKEN_LOG("Failed to copy the unencrypted user identity token");
        return status;
    }
    ByteStringStruct secret;
    std::string algorithm;
    bool named = false;
    // Under None, and for tokens that carry no secret, the plain copy is already the answer. This
    // comes before the session check, so a null session is accepted in these cases.
    if (IsNonePolicyFoundationTokens(policy) || !SecretOf(token, secret, algorithm, named)) return QxStatus(OpcUa_Good);
    if (session.isNull()) return QxStatus(OpcUa_BadInvalidArgument);

    KwCmnPointer<FoundationStack> stack = instance();
    OpcUa_CryptoProvider* provider = nullptr;
    if (stack.isNull() || QxStatusIsBad(stack->getCryptoProvider(provider, policy)) || provider == nullptr) {
        TOKEN_LOG("Unable to get a crypto provider for decrypting password.");
        return QxStatus(OpcUa_BadInternalError);
    }
    ByteStringStruct serverCertificate, nonce;
    session->getServerCertificate(serverCertificate);
    session->getServerNonce(nonce);
    // A length of -1 is how OPC UA writes a null byte string, as distinct from an empty one. The
    // structure only borrows the bytes of serverCertificate, which must outlive it.
    OpcUa_ByteString certificate{serverCertificate.getData() != nullptr ? static_cast<OpcUa_Int32>(serverCertificate.getLength()) : -1,
                                 serverCertificate.getData()};
    // This has to precede the encryption: whoever owns the certificate's key can read the secret,
    // so nothing may be encrypted for a certificate that did not pass validation.
    status = stack->validateCertificate(&certificate);
    if (QxStatusIsBad(status)) {
        TOKEN_LOG("server certificate failed validation, when security policy is different from None");
        stack->storeRejectedCertificate(&certificate);
        return status;
    }
    OpcUa_Key publicKey;
    OpcUa_Key_Initialize(&publicKey);
    status = getPublicKey(provider, serverCertificate, publicKey);
    if (QxStatusIsBad(status)) {
        TOKEN_LOG("Failed to get public key from certificate: " << QxGetEnumStatusCodeString(status));
        // From the initialization on, each early return has to clear the key itself; no holder
        // does it.
        OpcUa_Key_Clear(&publicKey);
        return status;
    }
    // The announced length covers the secret and the nonce but not its own 4 bytes. A password of
    // 8 bytes with a nonce of 32 announces 40 and needs a buffer of 44. The sum is made in 64
    // bits, so two large 32-bit lengths cannot wrap to a small allocation.
    const unsigned long long announced = static_cast<unsigned long long>(secret.getLength()) + nonce.getLength();
    Buffer plain(announced + 4);
    if (plain.data == nullptr) {
        TOKEN_LOG("Failed to allocate plain text buffer for password encryption.");
        OpcUa_Key_Clear(&publicKey);
        return QxStatus(OpcUa_BadOutOfMemory);
    }
    // Least significant byte first, whatever the byte order of the machine: 40 is written as 28 00
    // 00 00 in hexadecimal.
    for (int i = 0; i < 4; ++i) plain.data[i] = static_cast<OpcUa_Byte>((announced >> (8 * i)) & 0xFF);
    // The guards here and below keep memcpy from being given a null pointer, which is undefined
    // even for zero bytes.
    if (secret.getLength() > 0) memcpy(plain.data + 4, secret.getData(), secret.getLength());
    if (nonce.getLength() > 0) memcpy(plain.data + 4 + secret.getLength(), nonce.getData(), nonce.getLength());

    OpcUa_UInt32 cipherLength = 0;
    // With a null output buffer the call only reports the length needed; the second call below
    // does the encryption.
    status = QxStatus(OpcUa_Crypto_AsymmetricEncrypt(provider, plain.data, plain.length, &publicKey, nullptr, &cipherLength));
    if (QxStatusIsBad(status) || cipherLength == 0) {
        TOKEN_LOG("Failed to determine the length of the encrypted token data.");
        OpcUa_Key_Clear(&publicKey);
        return QxStatus(OpcUa_BadInternalError);
    }
    Buffer cipher(cipherLength);
    if (cipher.data == nullptr) {
        TOKEN_LOG("Failed to allocate plain cypher buffer for password encryption.");
        OpcUa_Key_Clear(&publicKey);
        return QxStatus(OpcUa_BadOutOfMemory);
    }
    // cipherLength goes in as the buffer's capacity and comes back as the bytes written, so that
    // value, and not cipher.length, is what goes into the token.
    status = QxStatus(OpcUa_Crypto_AsymmetricEncrypt(provider, plain.data, plain.length, &publicKey, cipher.data, &cipherLength));
    // Cleared before the status is looked at, so that both outcomes are covered and the returns
    // below need no clean-up.
    OpcUa_Key_Clear(&publicKey);
    if (QxStatusIsBad(status)) {
        TOKEN_LOG("Failed to encrypt token data: " << QxGetEnumStatusCodeString(status));
        return status;
    }
    const char* name = nullptr;
    // The name is derived from the provider's algorithm by the same function the decryption uses
    // for its expected value, so both sides compare equal under one policy.
    status = getEncryptionAlgorithmName(provider->AsymmetricEncryptionAlgorithmId, name);
    if (QxStatusIsBad(status)) {
        TOKEN_LOG("Failed to get algorithm name: " << QxGetEnumStatusCodeString(status));
        return status;
    }
    // A good status with a null name is refused here: the secret is encrypted by now, and a token
    // without an algorithm name would be read as unencrypted.
    if (name == nullptr) {
        TOKEN_LOG("Get NULL for algorithm name: ");
        return QxStatus(OpcUa_BadInternalError);
    }
    return ReplaceSecret(encrypted, cipher.data, cipherLength, name, true);
}

// Checks run from cheap to costly: the algorithm name, then the cipher's size, and only then the
// private key. Afterwards the length prefix and the nonce are verified before the secret replaces
// the cipher text in the copy. The nonce must be the one the client encrypted with.
tagEnumStatusCode FoundationStack::decryptUserIdentityToken(const ByteStringStruct& serverNonce,
                                                            const UserIdentityTokenStruct& token,
                                                            const std::string& policy,
                                                            UserIdentityTokenStruct& decrypted) {
    tagEnumStatusCode status = decrypted.set(token);
    if (QxStatusIsBad(status)) {
        TOKEN_LOG("Failed to copy the unencrypted user identity token");
        return status;
    }
    KwCmnPointer<FoundationStack> stack = instance();
    OpcUa_CryptoProvider* provider = nullptr;
    // Needed under the policy None as well, because the expected algorithm name is taken from the
    // provider before None is handled.
    if (stack.isNull() || QxStatusIsBad(stack->getCryptoProvider(provider, policy)) || provider == nullptr) {
        TOKEN_LOG("Unable to get a crypto provider for decrypting token data.");
        TOKEN_LOG("Failed to get algorithm name: " << QxGetEnumStatusCodeString(QxStatus(OpcUa_BadInternalError)));
        return QxStatus(OpcUa_BadInternalError);
    }
    // Stays null when the policy names no encryption algorithm; the secret must then be unmarked.
    const char* expected = nullptr;
    status = getEncryptionAlgorithmName(provider->AsymmetricEncryptionAlgorithmId, expected);
    if (QxStatusIsBad(status)) return status;

    ByteStringStruct cipher;
    std::string algorithm;
    bool named = false;
    const bool secret = SecretOf(token, cipher, algorithm, named);
    if (secret) {
        // The algorithm must be the policy's, before any decryption.
        const bool fits = expected == nullptr ? !named : (named && algorithm == expected);
        // With no expected name, a token naming any algorithm is refused. With one, a token
        // without a name is refused just like one naming another algorithm, so a clear secret
        // cannot slip through under an encrypting policy.
        if (!fits) return QxStatus(OpcUa_BadIdentityTokenInvalid);
    } else if (token.m_type != UserIdentityTokenStruct::Anonymous &&
               token.m_type != UserIdentityTokenStruct::Certificate) {
        // Also reached by a user name or issued token whose typed form could not be read.
        return QxStatus(OpcUa_BadInternalError);
    }
    if (IsNonePolicyFoundationTokens(policy) || !secret) return QxStatus(OpcUa_Good);

    /* Every block of the cipher text costs one private-key operation: a
     * secret longer than a password and its nonce can need is refused
     * before the first one. */
    KwCmnPointer<QxApplication> application = QxApplication::m_instance;
    ByteStringStruct serverCertificate;
    if (!application.isNull()) application->getInstanceCertificate(serverCertificate);
    const unsigned long long block = ServerKeyBlockLength(policy, serverCertificate);
    const unsigned long long maxBlocks = stack->getMaxUserSecretBlocks();
    // A block length of 0 needs its own test: the limit would be 0 too, and an empty cipher text
    // would pass the comparison. For a 256-byte key and a limit of 4 blocks, 1024 bytes are
    // accepted and 1025 refused.
    if (block == 0 || cipher.getLength() > block * maxBlocks) {
        TOKEN_LOG("The encrypted secret of " << cipher.getLength() << " bytes exceeds " << maxBlocks
                                             << " blocks of the server key of " << block << " bytes");
        return QxStatus(OpcUa_BadIdentityTokenInvalid);
    }

    OpcUa_Key privateKey;
    OpcUa_Key_Initialize(&privateKey);
    status = application.isNull() ? QxStatus(OpcUa_BadInvalidState) : application->copyPrivateKey(privateKey);
    if (QxStatusIsBad(status)) {
        TOKEN_LOG("Failed to get private key: " << QxGetEnumStatusCodeString(status));
        OpcUa_Key_Clear(&privateKey);
        return status;
    }
    OpcUa_UInt32 plainLength = 0;
    // Only a length query, as in the encryption. The answer may be larger than the final plain
    // text, because padding is known only after decryption.
    status = QxStatus(OpcUa_Crypto_AsymmetricDecrypt(provider, cipher.getData(), cipher.getLength(), &privateKey,
                                                     nullptr, &plainLength));
    if (QxStatusIsBad(status)) {
        SECRET_DETAIL_LOG("Failed to determine length of encrypted token data: " << QxGetEnumStatusCodeString(status));
        OpcUa_Key_Clear(&privateKey);
        return status;
    }
    Buffer plain(plainLength);
    if (plain.data == nullptr) {
        TOKEN_LOG("Failed to allocate plain text buffer for password decryption.");
        OpcUa_Key_Clear(&privateKey);
        return QxStatus(OpcUa_BadOutOfMemory);
    }
    status = QxStatus(OpcUa_Crypto_AsymmetricDecrypt(provider, cipher.getData(), cipher.getLength(), &privateKey,
                                                     plain.data, &plainLength));
    // The copied key is wiped before the clear, after which its bytes can no longer be reached
    // through this structure. Both come before the status check, so a failed decryption leaves no
    // key behind either.
    if (privateKey.Key.Data != nullptr && privateKey.Key.Length > 0)
        OPENSSL_cleanse(privateKey.Key.Data, static_cast<size_t>(privateKey.Key.Length));
    OpcUa_Key_Clear(&privateKey);
    if (QxStatusIsBad(status)) {
        SECRET_DETAIL_LOG("Failed to decrypt cypher: " << QxGetEnumStatusCodeString(status));
        return status;
    }
    // The decryption may answer fewer bytes than the buffer holds.
    const unsigned long long length = plainLength <= plain.length ? plainLength : plain.length;
    // At least the 4 prefix bytes must be there. This protects the reads just below and keeps
    // length - 4 from wrapping further down.
    if (length <= 3) {
        SECRET_DETAIL_LOG("Failed to decrypt cypher: plain text too short");
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    // Each byte is widened before the shift; as an int, a top byte of 0x80 or more shifted by 24
    // would run into the sign bit.
    const unsigned long long announced = static_cast<unsigned long long>(plain.data[0]) |
                                         (static_cast<unsigned long long>(plain.data[1]) << 8) |
                                         (static_cast<unsigned long long>(plain.data[2]) << 16) |
                                         (static_cast<unsigned long long>(plain.data[3]) << 24);
    // In 64 bits: a hostile length of 0xFFFFFFFF must not wrap around.
    if (announced + 4 != length) {
        SECRET_DETAIL_LOG("Bad length in encrypted password field.");
        // Chooses the extra log line only; both directions of a mismatch are refused. With 44
        // bytes decrypted, an announced 38 leaves 2 surplus bytes and gets this line, while an
        // announced 50 does not.
        if (announced < length - 4)
            SECRET_DETAIL_LOG("Garbage found after the identity token, this was previously ignored, but is now considered to "
                      "be an error.");
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    // Without a server nonce the comparison below is skipped and everything after the prefix is
    // the secret.
    const unsigned long long nonceLength = serverNonce.getData() != nullptr ? serverNonce.getLength() : 0;
    // The first test must come first: it keeps the offset from going below the start of the text.
    // With 40 announced and a nonce of 32, the bytes from 4 + 40 - 32 = 12 to 43 are compared.
    // CRYPTO_memcmp takes the same time wherever the bytes differ.
    if (announced < nonceLength ||
        (nonceLength > 0 &&
         CRYPTO_memcmp(plain.data + 4 + announced - nonceLength, serverNonce.getData(), nonceLength) != 0)) {
        SECRET_DETAIL_LOG("Invalid server nonce in decrypted data.");
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    // In the same example the secret is 40 - 32 = 8 bytes from offset 4. The subtraction cannot
    // wrap after the check above. An empty secret is possible, when only the nonce was sent.
    status = ReplaceSecret(decrypted, plain.data + 4, static_cast<unsigned int>(announced - nonceLength), nullptr, false);
    if (QxStatusIsBad(status))
        TOKEN_LOG("Failed to create decrypted user name token: " << QxGetEnumStatusCodeString(status));
    return status;
}

tagEnumStatusCode FoundationStack::decryptUserIdentityToken(KwCmnPointer<QxServerSession> session,
                                                            const UserIdentityTokenStruct& token,
                                                            const std::string& policy,
                                                            UserIdentityTokenStruct& decrypted) {
    if (session.isNull()) {
        // The output is filled even though the call fails, and a failed copy takes precedence over
        // the invalid argument.
        const tagEnumStatusCode status = decrypted.set(token);
        return QxStatusIsBad(status) ? status : QxStatus(OpcUa_BadInvalidArgument);
    }
    // Reads the nonce without taking the session lock. validateUserIdentity calls the other
    // overload with a nonce it copied under the lock.
    return decryptUserIdentityToken(session->getServerNonce(), token, policy, decrypted);
}


tagEnumStatusCode FoundationStack::validateUserCertificate(KwCmnPointer<QxServerEndpoint> endpoint,
                                                           const ByteStringStruct& certificate) {
    // An empty certificate is refused before any store is asked.
    if (certificate.getData() == nullptr || certificate.getLength() == 0) return QxStatus(OpcUa_BadCertificateInvalid);
    // The endpoint's store of user certificates when it has one, else the application's own store.
    if (!endpoint.isNull()) {
        const tagEnumStatusCode status = endpoint->validateUserCertificate_API(&certificate);
        // Any other answer, good or bad, is final: a certificate the endpoint's store refuses gets
        // no second chance in the application's store.
        if (static_cast<unsigned int>(status) != OpcUa_BadInvalidState) return status;  // BadInvalidState: no store
    }
    KwCmnPointer<FoundationStack> stack = instance();
    if (stack.isNull()) return QxStatus(OpcUa_BadInternalError);
    // The stack's structure has no const form, hence the cast; it borrows the caller's bytes and
    // owns nothing.
    OpcUa_ByteString bytes{static_cast<OpcUa_Int32>(certificate.getLength()), const_cast<OpcUa_Byte*>(certificate.getData())};
    return stack->validateCertificate(&bytes);
}

// One status runs through the stages: obtain the token, find the governing policy, decrypt, check
// the signature, store the token in the session, ask the application. A stage that admits or
// stores something runs only while the status is good, so a refusal anywhere keeps the token out
// of the session.
tagEnumStatusCode FoundationStack::validateUserIdentity(KwCmnPointer<QxServerEndpoint> endpoint,
                                                        KwCmnPointer<QxServerSession> session,
                                                        const OpcUa_ExtensionObject& identityToken,
                                                        const _OpcUa_SignatureData& userTokenSignature,
                                                        unsigned int& userGroupIndex) {
    if (endpoint.isNull() || session.isNull()) return QxStatus(OpcUa_BadInvalidArgument);

    UserIdentityTokenStruct token;
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    /* Only a request without any token body counts as "no token". A body the
     * decoder could not turn into a token (unknown type, raw bytes) is
     * refused by the conversion, never taken for an anonymous log-on. */
    if (identityToken.Encoding != OpcUa_ExtensionObjectEncoding_None) {
        status = token.set(identityToken);
    } else if (endpoint->getAnonymousUserToken(token)) {
        // Set only for the anonymous token substituted here; otherwise the caller's value stands
        // until authenticate_callback receives it.
        userGroupIndex = 0xFFFFFFFFu;
    } else {
        status = QxStatus(OpcUa_BadIdentityTokenInvalid);
    }

    UserIdentityTokenStruct decrypted;
    SignatureDataStruct signature;
    ApplicationDescriptionStruct clientDescription;
    /* The locks are held only to read the policy and the session; the
     * decryption and the signature checks (RSA work a peer chooses the cost
     * of) run without them. */
    std::string governing;
    ByteStringStruct serverNonce;
    ByteStringStruct clientCertificate;
    {
        // The endpoint lock is taken before the session lock. Code that needs both must keep this
        // order, or two threads could each wait for the other.
        SyncLock endpointGuard(endpoint->getEndpointLock());
        SyncLock sessionGuard(session->getSessionLock());
        if (!QxStatusIsBad(status)) {
            const std::string policyId = token.getTokenPolicyId();
            int policyType = 0;
            std::string policySecurity;
            if (!endpoint->copyUserTokenPolicy(policyId, policyType, policySecurity)) {
                TOKEN_LOG("User token policy \"" << policyId << "\" not available in endpoint");
                status = QxStatus(OpcUa_BadIdentityTokenInvalid);
            } else if (policyType != token.getType()) {
                TOKEN_LOG("UserTokenPolicy and UserIdentityToken do not match in token type");
                status = QxStatus(OpcUa_BadIdentityTokenRejected);
            } else {
                governing = policySecurity;
            }
        }
        // A user token policy without a security policy of its own falls back to the session's.
        if (governing.empty()) governing = session->getSecurityPolicy_API();
        // Kept in a local, so that the decryption and the signature check work with one and the
        // same nonce after the locks are released.
        serverNonce = session->getServerNonce();
        clientCertificate = session->getClientCertificate();
    }

    if (!QxStatusIsBad(status)) {
        // One answer for every way a decryption can fail: no oracle for the cipher text.
        const tagEnumStatusCode decryption = decryptUserIdentityToken(serverNonce, token, governing, decrypted);
        if (QxStatusIsBad(decryption)) {
            status = QxStatus(OpcUa_BadIdentityTokenInvalid);
            SECRET_DETAIL_LOG("Decryption: " << QxGetEnumStatusCodeString(decryption));
            /* A secret marked encrypted under the policy None is refused for
             * the policy, not for its bytes: telling so gives nothing away
             * and tells the user what to change. */
            ByteStringStruct cipher;
            std::string algorithm;
            bool named = false;
            // This only selects the log text; the status stays the same in both branches. The
            // algorithm name comes from the peer, so it is escaped and cut to a limit before it
            // reaches the log.
            if (IsNonePolicyFoundationTokens(governing) && SecretOf(token, cipher, algorithm, named) && named)
                TOKEN_LOG("Failed to decrypt user identity token: it is marked encrypted ("
                          << NaltoUtil::boundedEscapedText(algorithm, NaltoUtil::cLoggedPeerText)
                          << ") under the security policy None, and the endpoint has no certificate to encrypt "
                             "with: a secret under None goes unencrypted, without an EncryptionAlgorithm ("
                          << OpcUa_StatusCode_Text(status) << ")");
            else
                TOKEN_LOG("Failed to decrypt user identity token: " << OpcUa_StatusCode_Text(status));
        }
    }

    /* A user certificate proves nothing by itself: anyone may hold a copy.
     * Only a signature with its key does, and a policy that cannot sign
     * (None) checks none; so such a token is refused whatever it holds. */
    if (!QxStatusIsBad(status) && decrypted.getType() == UserIdentityTokenStruct::Certificate &&
        (governing.empty() || IsNonePolicyFoundationTokens(governing))) {
        status = QxStatus(OpcUa_BadIdentityTokenRejected);
        TOKEN_LOG("X.509 user token under a security policy that cannot sign (None): "
                  << QxGetEnumStatusCodeString(status));
    }

    if (!QxStatusIsBad(status) && decrypted.getType() != UserIdentityTokenStruct::Anonymous && !governing.empty()) {
        ByteStringStruct serverCertificate;
        KwCmnPointer<QxApplication> application = QxApplication::m_instance;
        if (!application.isNull()) application->getInstanceCertificate(serverCertificate);
        if (decrypted.getType() == UserIdentityTokenStruct::Certificate) {
            X509IdentityTokenStruct x509;
            status = decrypted.getX509IdentityToken(x509);
            if (!QxStatusIsBad(status)) {
                // The detailed reason goes to the log, while the client is told only that the
                // token was rejected.
                const tagEnumStatusCode trust = validateUserCertificate(endpoint, x509.m_certificateData);
                if (QxStatusIsBad(trust)) {
                    status = QxStatus(OpcUa_BadIdentityTokenRejected);
                    TOKEN_LOG("The user certificate failed validation: " << QxGetEnumStatusCodeString(trust) << ": "
                                                                         << QxGetEnumStatusCodeString(status));
                }
            }
            if (!QxStatusIsBad(status))
                status = validateSignature(governing, x509.m_certificateData, serverCertificate, serverNonce,
                                           userTokenSignature);
        } else {
            ByteStringStruct cipher, plain;
            std::string algorithm;
            bool named = false;
            // The cipher comes from the token as received and the plain secret from the decrypted
            // copy: the first decides whether a signature is required, the second is what the
            // signature is checked against.
            SecretOf(token, cipher, algorithm, named);
            SecretOf(decrypted, plain, algorithm, named);
            const bool unsigned_ = userTokenSignature.Signature.Data == nullptr || userTokenSignature.Signature.Length <= 0;
            // Non-zero only for an unsigned secret under an encrypting policy. With a 2048-bit
            // server key, an unsigned cipher text of 256 bytes equals the block and needs no
            // signature, while one of 512 bytes goes to the check and fails without one. When a
            // signature is present the block is 0, so a non-empty secret has its signature
            // verified.
            const unsigned int block =
                unsigned_ && !IsNonePolicyFoundationTokens(governing) ? ServerKeyBlockLength(governing, serverCertificate) : 0;
            if (cipher.getLength() != block) {
                const tagEnumStatusCode check =
                    validateSignature(governing, clientCertificate, plain, serverNonce, userTokenSignature);
                if (QxStatusIsBad(check)) {
                    TOKEN_LOG("Failed to check signature of user/issued identity token: "
                              << QxGetEnumStatusCodeString(check));
                    if (unsigned_)
                        TOKEN_LOG("Password or issued token is larger than one RSA block; due to security concerns "
                                  "a signature is required by this server.");
                    else
                        TOKEN_LOG("Previously the signature was ignored, but due to security concerns the "
                                  "signature is now validated by this server.");
                    status = QxStatus(OpcUa_BadIdentityTokenInvalid);
                }
            }
            // Wipes this extra copy whether or not the check passed; the token in decrypted still
            // holds the secret for the steps below.
            if (plain.getData() != nullptr) OPENSSL_cleanse(plain.getData(), plain.getLength());
        }
    }

    if (!QxStatusIsBad(status)) {
        // The lock is taken afresh, now that the costly work is done, and released before the
        // callback.
        SyncLock sessionGuard(session->getSessionLock());
        status = session->storeUserIdentityToken(decrypted);
        if (QxStatusIsBad(status)) TOKEN_LOG("Failed to save user policy token: " << QxGetEnumStatusCodeString(status));
        if (!QxStatusIsBad(status)) {
            // Copied under the lock, because the callback reads it after the lock is gone.
            clientDescription = session->getClientDescription();
            status = signature.set(userTokenSignature);
            if (QxStatusIsBad(status))
                TOKEN_LOG("Failed to copy the user token signature: " << QxGetEnumStatusCodeString(status));
        }
    }  // no adapter lock is held while the application is asked

    if (QxStatusIsBad(status)) return status;
    // The application has the last word: its status is returned as it is. The pointers to the
    // locals are valid only during this call.
    return endpoint->authenticate_callback(&decrypted, &signature, session.get(), &clientDescription, &userGroupIndex);
}

#undef TOKEN_LOG
#undef SECRET_DETAIL_LOG
