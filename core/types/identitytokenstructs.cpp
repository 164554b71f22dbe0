/*
 * Keeps four kinds of user identity token (anonymous, user name, X509 certificate and issued
 * token) as records with heap texts and byte strings, and converts them to and from the OPC UA
 * stack's own structures. Data comes in through set or the single-field setters and goes out
 * through get, which getOpcUaExtensionObject calls to fill a body wrapped for sending. Both forms
 * of set empty the token first, so nothing of an earlier identity survives into the new one.
 * Passwords, issued token data and private keys are overwritten with zeros before their memory is
 * given up, so code that drops one of them must go through the wiping helpers. The private key
 * stays local: it is copied and compared with its token, but get does not write it to the stack
 * record.
 */
#include "identitytokenstructs.h"

#include <string.h>

#include "core/stackadapter/foundationstack.h"
#include "nalto_stringstream.h"
#include "qx_memory.h"
#include "structcompare.h"
#include "structhelpers.h"
#include "uahelper.h"

namespace {

int CompareTextIdentityTokenStructs(const char* a, const char* b) { return NaltoUtil::StringUtils::compare(a, b); }
// Building a std::string from a null pointer is undefined, so an absent text becomes an empty one.
// In printed output an absent and an empty text therefore look the same.
std::string TextIdentityTokenStructs(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

// A stack text into a record text; a null stack string leaves it absent.
tagEnumStatusCode FromStackIdentityTokenStructs(char*& target, const OpcUa_String& source) {
    return UaHelper::OpcUa_StringToQxString(target, &source);
}

// Overwrites a secret byte string with zeros and then clears it. The order matters: once clear has
// run, the pointer and length needed to find the bytes are gone.
void Wipe(ByteStringStruct& bytes) {
    if (bytes.m_pData != nullptr && bytes.m_length > 0) {
        // The writes go through a volatile pointer because a compiler may drop plain writes to
        // memory that is not read again before it is released.
        volatile unsigned char* p = bytes.m_pData;
        for (unsigned int i = 0; i < bytes.m_length; ++i) p[i] = 0;
    }
    bytes.clear();
}

// Zeroes the key bytes and clears the key's contents, but does not free the OpcUa_Key structure
// itself; releasePrivateKey does that afterwards. The stack's length is signed, so a zero or
// negative length skips the loop.
void WipeKey(OpcUa_Key* key) {
    if (key == nullptr) return;
    if (key->Key.Data != nullptr && key->Key.Length > 0) {
        volatile unsigned char* p = key->Key.Data;
        for (OpcUa_Int32 i = 0; i < key->Key.Length; ++i) p[i] = 0;
    }
    OpcUa_Key_Clear(key);
}

}  // namespace

// ---------------------------------------------------------------- Anonymous

AnonymousIdentityTokenStruct::AnonymousIdentityTokenStruct(const AnonymousIdentityTokenStruct& other)
    : AnonymousIdentityTokenStruct() {
    set(other);
}

// An assignment cannot return set's status, so a caller who must know whether the copy worked
// should call set directly.
AnonymousIdentityTokenStruct& AnonymousIdentityTokenStruct::operator=(const AnonymousIdentityTokenStruct& other) {
    set(other);
    return *this;
}

void AnonymousIdentityTokenStruct::clear() { StructHelpers::ReleaseString(m_policyId); }

tagEnumStatusCode AnonymousIdentityTokenStruct::set(const AnonymousIdentityTokenStruct& other) {
    // Setting a token from itself must stop here, because the clear below would release the very
    // text that is to be copied.
    if (&other == this) return QxStatus(OpcUa_Good);
    clear();
    return StructHelpers::CopyString(m_policyId, other.m_policyId);
}

tagEnumStatusCode AnonymousIdentityTokenStruct::set(const OpcUa_AnonymousIdentityToken& source) {
    clear();
    const tagEnumStatusCode status = FromStackIdentityTokenStructs(m_policyId, source.PolicyId);
    if (QxStatusIsBad(status)) clear();
    return status;
}

// The target must be initialized or hold a valid record, since it is cleared before anything is
// written and Clear releases what it finds there. On failure it is cleared again and the caller
// gets an empty record.
tagEnumStatusCode AnonymousIdentityTokenStruct::get(OpcUa_AnonymousIdentityToken& target) const {
    OpcUa_AnonymousIdentityToken_Clear(&target);
    const tagEnumStatusCode status = UaHelper::SetUtf8OpcUa_String(&target.PolicyId, m_policyId);
    if (QxStatusIsBad(status)) OpcUa_AnonymousIdentityToken_Clear(&target);
    return status;
}

// The lambda casts its untyped record without a check, so the encodeable type passed beside it
// must describe the same structure as the cast. The same pairing holds in the other token classes.
tagEnumStatusCode AnonymousIdentityTokenStruct::getOpcUaExtensionObject(OpcUa_ExtensionObject& target) const {
    return UaHelper::WrapEncodeable(target, EncodingId, OpcUa_AnonymousIdentityToken_EncodeableType,
                                    [&](void* r) { return get(*static_cast<OpcUa_AnonymousIdentityToken*>(r)); });
}

// A token sorts after a null pointer, so comparing with null gives 1 and not an error.
int AnonymousIdentityTokenStruct::compare(const AnonymousIdentityTokenStruct* other) const {
    if (other == nullptr) return 1;
    return CompareTextIdentityTokenStructs(m_policyId, other->m_policyId);
}

tagEnumStatusCode AnonymousIdentityTokenStruct::setPolicyId(const std::string& policyId) {
    return StructHelpers::CopyString(m_policyId, policyId);
}
tagEnumStatusCode AnonymousIdentityTokenStruct::setPolicyId(const OpcUa_String& policyId) {
    return FromStackIdentityTokenStructs(m_policyId, policyId);
}
std::string AnonymousIdentityTokenStruct::toString() const { return "PolicyId: " + TextIdentityTokenStructs(m_policyId); }

// ---------------------------------------------------------------- UserName

UserNameIdentityTokenStruct::UserNameIdentityTokenStruct(const UserNameIdentityTokenStruct& other)
    : UserNameIdentityTokenStruct() {
    set(other);
}

// If the copy fails, set empties this token, so after an assignment it holds either the full copy
// or nothing, with the status lost.
UserNameIdentityTokenStruct& UserNameIdentityTokenStruct::operator=(const UserNameIdentityTokenStruct& other) {
    set(other);
    return *this;
}

void UserNameIdentityTokenStruct::clear() {
    StructHelpers::ReleaseString(m_userName);
    // The password is wiped, not just cleared, while the texts around it are released as they are.
    // As both forms of set start with clear, replacing a whole token also wipes the old password.
    Wipe(m_password);
    StructHelpers::ReleaseString(m_encryptionAlgorithm);
    StructHelpers::ReleaseString(m_policyId);
}

tagEnumStatusCode UserNameIdentityTokenStruct::set(const UserNameIdentityTokenStruct& other) {
    if (&other == this) return QxStatus(OpcUa_Good);
    clear();
    tagEnumStatusCode status = StructHelpers::CopyString(m_userName, other.m_userName);
    // Each copy runs only while the status is still good, so the first failure skips the rest and
    // reaches the clear below with its own status kept. A user name without its password is thus
    // never left behind.
    if (!QxStatusIsBad(status)) status = m_password.set(other.m_password);
    if (!QxStatusIsBad(status)) status = StructHelpers::CopyString(m_encryptionAlgorithm, other.m_encryptionAlgorithm);
    if (!QxStatusIsBad(status)) status = StructHelpers::CopyString(m_policyId, other.m_policyId);
    if (QxStatusIsBad(status)) clear();
    return status;
}

tagEnumStatusCode UserNameIdentityTokenStruct::set(const OpcUa_UserNameIdentityToken& source) {
    clear();
    FromStackIdentityTokenStructs(m_userName, source.UserName);
    const tagEnumStatusCode status = m_password.set(source.Password);
    // A password that cannot be taken empties the token again, including the user name taken just
    // before.
    if (QxStatusIsBad(status)) {
        clear();
        return status;
    }
    FromStackIdentityTokenStructs(m_encryptionAlgorithm, source.EncryptionAlgorithm);
    FromStackIdentityTokenStructs(m_policyId, source.PolicyId);
    return status;
}

tagEnumStatusCode UserNameIdentityTokenStruct::get(OpcUa_UserNameIdentityToken& target) const {
    OpcUa_UserNameIdentityToken_Clear(&target);
    tagEnumStatusCode status = UaHelper::SetUtf8OpcUa_String(&target.PolicyId, m_policyId);
    if (!QxStatusIsBad(status)) status = UaHelper::SetUtf8OpcUa_String(&target.UserName, m_userName);
    if (!QxStatusIsBad(status)) status = m_password.get(target.Password);
    if (!QxStatusIsBad(status))
        status = UaHelper::SetUtf8OpcUa_String(&target.EncryptionAlgorithm, m_encryptionAlgorithm);
    // The target may already hold a copy of the password when the algorithm text fails, so the
    // whole record is cleared and not left half filled.
    if (QxStatusIsBad(status)) OpcUa_UserNameIdentityToken_Clear(&target);
    return status;
}

tagEnumStatusCode UserNameIdentityTokenStruct::getOpcUaExtensionObject(OpcUa_ExtensionObject& target) const {
    return UaHelper::WrapEncodeable(target, EncodingId, OpcUa_UserNameIdentityToken_EncodeableType,
                                    [&](void* r) { return get(*static_cast<OpcUa_UserNameIdentityToken*>(r)); });
}

// The first field that differs decides, in the order user name, password, encryption algorithm,
// policy id. Two tokens for the same user with different passwords are therefore unequal whatever
// their policy ids are.
int UserNameIdentityTokenStruct::compare(const UserNameIdentityTokenStruct* other) const {
    if (other == nullptr) return 1;
    int result = CompareTextIdentityTokenStructs(m_userName, other->m_userName);
    if (result == 0) result = m_password.compare(other->m_password);
    if (result == 0) result = CompareTextIdentityTokenStructs(m_encryptionAlgorithm, other->m_encryptionAlgorithm);
    if (result == 0) result = CompareTextIdentityTokenStructs(m_policyId, other->m_policyId);
    return result;
}

tagEnumStatusCode UserNameIdentityTokenStruct::setUserName(const char* userName) {
    return StructHelpers::CopyString(m_userName, userName);
}
tagEnumStatusCode UserNameIdentityTokenStruct::setUserName(const OpcUa_String& userName) {
    return FromStackIdentityTokenStructs(m_userName, userName);
}
// The new bytes are put into a local copy first, so if that fails the old password is still in
// place. Only after it succeeds is the old one wiped.
tagEnumStatusCode UserNameIdentityTokenStruct::setPassword(unsigned int length, const unsigned char* bytes) {
    ByteStringStruct copy;
    const tagEnumStatusCode status = copy.init(length, bytes);
    if (QxStatusIsBad(status)) return status;
    Wipe(m_password);
    // Hand the copy's bytes over instead of copying the secret once more.
    m_password.m_length = copy.m_length;
    m_password.m_pData = copy.m_pData;
    // The local copy must let go of the bytes before it leaves scope, otherwise it and m_password
    // would both hold the same memory.
    copy.m_length = 0;
    copy.m_pData = nullptr;
    return status;
}
tagEnumStatusCode UserNameIdentityTokenStruct::setEncryptionAlgorithm(const char* algorithm) {
    return StructHelpers::CopyString(m_encryptionAlgorithm, algorithm);
}
tagEnumStatusCode UserNameIdentityTokenStruct::setEncryptionAlgorithm(const OpcUa_String& algorithm) {
    return FromStackIdentityTokenStructs(m_encryptionAlgorithm, algorithm);
}
tagEnumStatusCode UserNameIdentityTokenStruct::setPolicyId(const std::string& policyId) {
    return StructHelpers::CopyString(m_policyId, policyId);
}
tagEnumStatusCode UserNameIdentityTokenStruct::setPolicyId(const OpcUa_String& policyId) {
    return FromStackIdentityTokenStructs(m_policyId, policyId);
}
// The password is left out on purpose of this text, which shows the policy id and user name only.
// With no policy id and the user name bob the result is "PolicyId:  Username: bob", with two
// spaces in the middle.
std::string UserNameIdentityTokenStruct::toString() const {
    return "PolicyId: " + TextIdentityTokenStructs(m_policyId) + " Username: " + TextIdentityTokenStructs(m_userName);
}

// ---------------------------------------------------------------- X509

X509IdentityTokenStruct::X509IdentityTokenStruct(const X509IdentityTokenStruct& other) : X509IdentityTokenStruct() {
    set(other);
}

X509IdentityTokenStruct& X509IdentityTokenStruct::operator=(const X509IdentityTokenStruct& other) {
    set(other);
    return *this;
}

// Wipes the key's contents, then frees the structure with QxFreeMemory, the counterpart of the
// allocation in set and loadPrivateKey. Setting the pointer to null makes a second call harmless,
// which matters because clear and loadPrivateKey both come here.
void X509IdentityTokenStruct::releasePrivateKey() {
    if (m_privateKey == nullptr) return;
    WipeKey(m_privateKey);
    QxFreeMemory(m_privateKey);
    m_privateKey = nullptr;
}

void X509IdentityTokenStruct::clear() {
    m_certificateData.clear();
    StructHelpers::ReleaseString(m_policyId);
    releasePrivateKey();
}

// Certificate and policy id are copied first, then the private key if the source has one. The key
// gets a structure of its own, because each token wipes and frees its key and a shared pointer
// would be freed twice.
tagEnumStatusCode X509IdentityTokenStruct::set(const X509IdentityTokenStruct& other) {
    if (&other == this) return QxStatus(OpcUa_Good);
    clear();
    tagEnumStatusCode status = m_certificateData.set(other.m_certificateData);
    if (!QxStatusIsBad(status)) status = StructHelpers::CopyString(m_policyId, other.m_policyId);
    if (QxStatusIsBad(status)) {
        clear();
        return status;
    }
    if (other.m_privateKey != nullptr) {
        OpcUa_Key* key = static_cast<OpcUa_Key*>(QxAllocateMemoryInitialized(sizeof(OpcUa_Key)));
        if (key == nullptr) {
            clear();
            return QxStatus(OpcUa_BadOutOfMemory);
        }
        OpcUa_Key_Initialize(key);
        // The token takes the initialized key before the copy starts, so if the copy fails the
        // clear below finds it through m_privateKey and wipes and frees whatever was written.
        m_privateKey = key;
        const tagEnumStatusCode copied = UaHelper::OpcUa_Key_Copy(key, other.m_privateKey);
        if (QxStatusIsBad(copied)) {
            // A token must not pretend to hold a key it could not copy.
            clear();
            return copied;
        }
    }
    return status;
}

// The stack record has no private key, and clear drops the one held before, so after this call the
// token has none until loadPrivateKey is called or a token with a key is copied in.
tagEnumStatusCode X509IdentityTokenStruct::set(const OpcUa_X509IdentityToken& source) {
    clear();
    FromStackIdentityTokenStructs(m_policyId, source.PolicyId);
    const tagEnumStatusCode status = m_certificateData.set(source.CertificateData);
    if (QxStatusIsBad(status)) clear();
    return status;
}

// Writes the certificate and policy id only; a caller who needs the private key, for example to
// sign, must take it from the token itself.
tagEnumStatusCode X509IdentityTokenStruct::get(OpcUa_X509IdentityToken& target) const {
    OpcUa_X509IdentityToken_Clear(&target);
    tagEnumStatusCode status = m_certificateData.get(target.CertificateData);
    if (!QxStatusIsBad(status)) status = UaHelper::SetUtf8OpcUa_String(&target.PolicyId, m_policyId);
    if (QxStatusIsBad(status)) OpcUa_X509IdentityToken_Clear(&target);
    return status;
}

tagEnumStatusCode X509IdentityTokenStruct::getOpcUaExtensionObject(OpcUa_ExtensionObject& target) const {
    return UaHelper::WrapEncodeable(target, EncodingId, OpcUa_X509IdentityToken_EncodeableType,
                                    [&](void* r) { return get(*static_cast<OpcUa_X509IdentityToken*>(r)); });
}

// Compares certificate, policy id and then private key, the key by type, presence of bytes, length
// and content. Tokens with the same certificate still differ if only one of them has a key.
int X509IdentityTokenStruct::compare(const X509IdentityTokenStruct* other) const {
    if (other == nullptr) return 1;
    int result = m_certificateData.compare(other->m_certificateData);
    if (result == 0) result = CompareTextIdentityTokenStructs(m_policyId, other->m_policyId);
    if (result != 0) return result;
    const OpcUa_Key* a = m_privateKey;
    const OpcUa_Key* b = other->m_privateKey;
    // Equal pointers here mean in practice that neither token has a key, or that a token is
    // compared with itself. Past this line at most one of the two is null, and the one without a
    // key sorts first.
    if (a == b) return 0;
    if (a == nullptr) return -1;
    if (b == nullptr) return 1;
    result = StructCompare::Value(a->Type, b->Type);
    if (result != 0) return result;
    // The byte-string order: absent bytes first, then the shorter, then the bytes.
    const bool absentA = a->Key.Data == nullptr, absentB = b->Key.Data == nullptr;
    if (absentA || absentB) return absentA == absentB ? 0 : (absentA ? -1 : 1);
    // A negative length counts as 0; cast to size_t for memcmp it would become a huge count.
    // Length decides before content: a key of 3 bytes sorts before one of 5 whatever the bytes
    // are, and memcmp runs only on equal lengths.
    const OpcUa_Int32 lengthA = a->Key.Length > 0 ? a->Key.Length : 0;
    const OpcUa_Int32 lengthB = b->Key.Length > 0 ? b->Key.Length : 0;
    if (lengthA != lengthB) return lengthA < lengthB ? -1 : 1;
    return memcmp(a->Key.Data, b->Key.Data, static_cast<size_t>(lengthA));
}

tagEnumStatusCode X509IdentityTokenStruct::setPolicyId(const std::string& policyId) {
    return StructHelpers::CopyString(m_policyId, policyId);
}
tagEnumStatusCode X509IdentityTokenStruct::setPolicyId(const OpcUa_String& policyId) {
    return FromStackIdentityTokenStructs(m_policyId, policyId);
}

tagEnumStatusCode X509IdentityTokenStruct::loadPrivateKey(const std::string& fileName, const std::string& password) {
    KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
    // The old key goes before anything can fail, so a missing stack or failed allocation leaves
    // the token with no key, not with the previous one.
    releasePrivateKey();
    if (stack.isNull()) return QxStatus(OpcUa_BadOutOfMemory);
    OpcUa_Key* key = static_cast<OpcUa_Key*>(QxAllocateMemoryInitialized(sizeof(OpcUa_Key)));
    if (key == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    OpcUa_Key_Initialize(key);
    m_privateKey = key;
    return stack->loadPrivateKey(*key, fileName, password);
}

std::string X509IdentityTokenStruct::toString() const { return "PolicyId: " + TextIdentityTokenStructs(m_policyId); }

// ---------------------------------------------------------------- Issued

IssuedIdentityTokenStruct::IssuedIdentityTokenStruct(const IssuedIdentityTokenStruct& other)
    : IssuedIdentityTokenStruct() {
    set(other);
}

IssuedIdentityTokenStruct& IssuedIdentityTokenStruct::operator=(const IssuedIdentityTokenStruct& other) {
    set(other);
    return *this;
}

void IssuedIdentityTokenStruct::clear() {
    // The issued token data is a secret like a password and is wiped before release.
    Wipe(m_tokenData);
    StructHelpers::ReleaseString(m_encryptionAlgorithm);
    StructHelpers::ReleaseString(m_policyId);
}

tagEnumStatusCode IssuedIdentityTokenStruct::set(const IssuedIdentityTokenStruct& other) {
    if (&other == this) return QxStatus(OpcUa_Good);
    clear();
    tagEnumStatusCode status = m_tokenData.set(other.m_tokenData);
    if (!QxStatusIsBad(status)) status = StructHelpers::CopyString(m_encryptionAlgorithm, other.m_encryptionAlgorithm);
    if (!QxStatusIsBad(status)) status = StructHelpers::CopyString(m_policyId, other.m_policyId);
    if (QxStatusIsBad(status)) clear();
    return status;
}

tagEnumStatusCode IssuedIdentityTokenStruct::set(const OpcUa_IssuedIdentityToken& source) {
    clear();
    tagEnumStatusCode status = m_tokenData.set(source.TokenData);
    // Every step depends on the one before, so a failed text also empties the token and wipes the
    // data already taken.
    if (!QxStatusIsBad(status)) status = FromStackIdentityTokenStructs(m_encryptionAlgorithm, source.EncryptionAlgorithm);
    if (!QxStatusIsBad(status)) status = FromStackIdentityTokenStructs(m_policyId, source.PolicyId);
    if (QxStatusIsBad(status)) clear();
    return status;
}

tagEnumStatusCode IssuedIdentityTokenStruct::get(OpcUa_IssuedIdentityToken& target) const {
    OpcUa_IssuedIdentityToken_Clear(&target);
    tagEnumStatusCode status = UaHelper::SetUtf8OpcUa_String(&target.PolicyId, m_policyId);
    if (!QxStatusIsBad(status)) status = m_tokenData.get(target.TokenData);
    if (!QxStatusIsBad(status))
        status = UaHelper::SetUtf8OpcUa_String(&target.EncryptionAlgorithm, m_encryptionAlgorithm);
    if (QxStatusIsBad(status)) OpcUa_IssuedIdentityToken_Clear(&target);
    return status;
}

tagEnumStatusCode IssuedIdentityTokenStruct::getOpcUaExtensionObject(OpcUa_ExtensionObject& target) const {
    return UaHelper::WrapEncodeable(target, EncodingId, OpcUa_IssuedIdentityToken_EncodeableType,
                                    [&](void* r) { return get(*static_cast<OpcUa_IssuedIdentityToken*>(r)); });
}

// The token data decides first, then the encryption algorithm, then the policy id.
int IssuedIdentityTokenStruct::compare(const IssuedIdentityTokenStruct* other) const {
    if (other == nullptr) return 1;
    int result = m_tokenData.compare(other->m_tokenData);
    if (result == 0) result = CompareTextIdentityTokenStructs(m_encryptionAlgorithm, other->m_encryptionAlgorithm);
    if (result == 0) result = CompareTextIdentityTokenStructs(m_policyId, other->m_policyId);
    return result;
}

tagEnumStatusCode IssuedIdentityTokenStruct::setEncryptionAlgorithm(const char* algorithm) {
    return StructHelpers::CopyString(m_encryptionAlgorithm, algorithm);
}
tagEnumStatusCode IssuedIdentityTokenStruct::setPolicyId(const std::string& policyId) {
    return StructHelpers::CopyString(m_policyId, policyId);
}
tagEnumStatusCode IssuedIdentityTokenStruct::setPolicyId(const OpcUa_String& policyId) {
    return FromStackIdentityTokenStructs(m_policyId, policyId);
}
// Prints the policy id alone, so the token data does not end up in whatever the text is written
// to.
std::string IssuedIdentityTokenStruct::toString() const { return "PolicyId: " + TextIdentityTokenStructs(m_policyId); }
