/*
 * Keeps an identity token of one of four kinds behind an untyped pointer, with a type value beside
 * it that selects the class for copying, comparing and destroying. One holder converts to and from
 * the stack's extension objects; the other surrounds the token with policy texts and keeps no
 * record for the anonymous kind. Records come from NewRecord and go through DeleteToken, so type
 * and pointer must change together: the old record is released while the type still names its
 * class. A failed copy of a whole holder leaves it cleared.
 */
#include "useridentitytokenstruct.h"

#include <new>

#include "nalto_log.h"
#include "qx_memory.h"
#include "structcompare.h"
#include "structhelpers.h"
#include "uahelper.h"

namespace {

// The data type ids by which a decoded token is recognised.
const OpcUa_UInt32 kAnonymousTypeId = 319;
const OpcUa_UInt32 kUserNameTypeId = 322;
const OpcUa_UInt32 kX509TypeId = 325;
const OpcUa_UInt32 kIssuedTypeId = 938;

// The rejections that share this text pass different numbers, which tells them apart in the log
// call.
void LogInvalidToken(unsigned int line) {
    NALTO_LOG_AT(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "UserIdentityTokenStruct", line,
                 "Invalid extension object for UserIdentityToken provided");
}

// Constructs the record in memory from the core's allocator and answers null when there is none.
// Such a record must be released by DeleteRecord with the same class, not by delete, which would
// use another allocator.
template <typename T>
T* NewRecord() {
    void* memory = QxAllocateMemoryInitialized(sizeof(T));
    return memory != nullptr ? new (memory) T() : nullptr;
}

// Undoes NewRecord in reverse order: the destructor runs first, as it still needs the block, and
// then the memory is freed. The pointer is nulled through the reference, so a second call does
// nothing.
template <typename T>
void DeleteRecord(void*& record) {
    if (record == nullptr) return;
    static_cast<T*>(record)->~T();
    QxFreeMemory(record);
    record = nullptr;
}

// Releases a token record of the kind; unknown kinds hold none.
void DeleteToken(int type, void*& record) {
    // The untyped pointer cannot tell its own class, so type must be the kind the record was
    // created with; another kind would run the wrong destructor.
    switch (type) {
    case UserIdentityTokenStruct::Anonymous:
        DeleteRecord<AnonymousIdentityTokenStruct>(record);
        break;
    case UserIdentityTokenStruct::UserName:
        DeleteRecord<UserNameIdentityTokenStruct>(record);
        break;
    case UserIdentityTokenStruct::Certificate:
        DeleteRecord<X509IdentityTokenStruct>(record);
        break;
    case UserIdentityTokenStruct::IssuedToken:
        DeleteRecord<IssuedIdentityTokenStruct>(record);
        break;
    default:
        // Nothing is destroyed here, only the pointer is dropped. The authentication token's
        // clearData relies on this branch by passing -1 for type 0.
        record = nullptr;
        break;
    }
}

// Both pointers must be non-null and point to a T. The compare methods ensure this by settling
// differing types and absent records before they call it.
template <typename T>
int CompareTokens(const void* a, const void* b) {
    return static_cast<const T*>(a)->compare(static_cast<const T*>(b));
}

// An absent record gives an empty text, so toString then ends after the name of the kind.
template <typename T>
std::string TokenText(const void* record) {
    return record != nullptr ? static_cast<const T*>(record)->toString() : std::string();
}

// An absent record and an absent policy id both come out as an empty string; the caller cannot
// tell them apart.
template <typename T>
std::string TokenPolicyId(const void* record) {
    const char* id = record != nullptr ? static_cast<const T*>(record)->m_policyId : nullptr;
    return id != nullptr ? std::string(id) : std::string();
}

}  // namespace

// ---------------------------------------------------------------- UserIdentityTokenStruct

UserIdentityTokenStruct::UserIdentityTokenStruct(const UserIdentityTokenStruct& other) : UserIdentityTokenStruct() {
    set(other);
}

// The status of set is not passed on. After a failed copy the holder is cleared, so code that has
// to notice the failure should call set itself.
UserIdentityTokenStruct& UserIdentityTokenStruct::operator=(const UserIdentityTokenStruct& other) {
    set(other);
    return *this;
}

// The record is released before the type is reset, since the type picks its destructor. Afterwards
// the holder is anonymous without a record, which get refuses to convert.
void UserIdentityTokenStruct::clear() {
    DeleteToken(m_type, m_token);
    m_type = Anonymous;
}

// Replaces the held token by a new record of the kind, filled from token or left empty when token
// is null. The extension object conversion uses the null form to create the record it then fills.
template <typename T>
tagEnumStatusCode UserIdentityTokenStruct::setToken(int type, const T* token) {
    if (token != nullptr && token == m_token) {
        // The holder's own token, which clear releases: copy it first.
        T copy;
        const tagEnumStatusCode copied = copy.set(*token);
        if (QxStatusIsBad(copied)) return copied;
        // The copy has an address of its own, so this call takes the normal path and the recursion
        // ends after one step.
        return setToken(type, &copy);
    }
    // Clearing comes first, so when no record can be allocated the holder is left anonymous and
    // empty, not with its old token.
    clear();
    T* record = NewRecord<T>();
    if (record == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    // Type and pointer are set together before the copy, so that clear can release the record
    // properly if filling it fails.
    m_type = type;
    m_token = record;
    return token != nullptr ? record->set(*token) : QxStatus(OpcUa_Good);
}

// A holder of another kind answers an error and leaves out untouched. The right kind without a
// record counts as an empty token: out is cleared and the status is good.
template <typename T>
tagEnumStatusCode UserIdentityTokenStruct::getToken(int type, T& out) const {
    if (m_type != type) return QxStatus(OpcUa_BadInvalidState);
    if (m_token == nullptr) {
        out.clear();
        return QxStatus(OpcUa_Good);
    }
    return out.set(*static_cast<const T*>(m_token));
}

tagEnumStatusCode UserIdentityTokenStruct::set(const UserIdentityTokenStruct& other) {
    // Copying onto itself must stop here, because setToken would release the token being read.
    if (&other == this) return QxStatus(OpcUa_Good);
    tagEnumStatusCode status;
    switch (other.m_type) {
    // The cast of the other holder's pointer is valid only because its type was just matched. A
    // null pointer is accepted as well and gives an empty record of that kind.
    case Anonymous:
        status = setToken(Anonymous, static_cast<const AnonymousIdentityTokenStruct*>(other.m_token));
        break;
    case UserName:
        status = setToken(UserName, static_cast<const UserNameIdentityTokenStruct*>(other.m_token));
        break;
    case Certificate:
        status = setToken(Certificate, static_cast<const X509IdentityTokenStruct*>(other.m_token));
        break;
    case IssuedToken:
        status = setToken(IssuedToken, static_cast<const IssuedIdentityTokenStruct*>(other.m_token));
        break;
    default:
        // A kind outside the four cannot be copied, as its class is unknown. The old token is
        // dropped all the same, so no stale identity stays behind the error.
        clear();
        return QxStatus(OpcUa_BadIdentityTokenInvalid);
    }
    // A record whose copy failed may be partly filled; clearing removes it before the status is
    // returned.
    if (QxStatusIsBad(status)) clear();
    return status;
}

// Recognises the token by the type id of the decoded body, creates an empty record of the matching
// class and lets that class read the body. The old token is released before any check, so each
// failure leaves an empty holder.
tagEnumStatusCode UserIdentityTokenStruct::set(const OpcUa_ExtensionObject& source) {
    clear();
    // The encoding is tested before the object, because the body is a union and its object member
    // has a meaning only for this encoding.
    if (source.Encoding != OpcUa_ExtensionObjectEncoding_EncodeableObject ||
        source.Body.EncodeableObject.Object == nullptr) {
        LogInvalidToken(156);
        return QxStatus(OpcUa_BadIdentityTokenInvalid);
    }
    const OpcUa_EncodeableType* type = source.Body.EncodeableObject.Type;
    if (type == nullptr) {
        LogInvalidToken(134);
        return QxStatus(OpcUa_BadIdentityTokenInvalid);
    }
    const void* body = source.Body.EncodeableObject.Object;
    // Only the standard's tokens: a type of another namespace may reuse the number.
    const OpcUa_UInt32 typeId = type->NamespaceUri == nullptr ? type->TypeId : 0;
    tagEnumStatusCode status;
    // A type with a namespace URI was given id 0 above, which matches no case. An id of 322
    // without a URI is thus read as a user name token, while 322 with a URI ends in the default
    // branch.
    switch (typeId) {
    case kAnonymousTypeId:
        // The null argument also settles the template's kind explicitly; once this call succeeds,
        // m_token is a fresh record of exactly the class cast to below.
        status = setToken<AnonymousIdentityTokenStruct>(Anonymous, nullptr);
        if (!QxStatusIsBad(status))
            status = static_cast<AnonymousIdentityTokenStruct*>(m_token)->set(
                *static_cast<const OpcUa_AnonymousIdentityToken*>(body));
        break;
    case kUserNameTypeId:
        status = setToken<UserNameIdentityTokenStruct>(UserName, nullptr);
        if (!QxStatusIsBad(status))
            status = static_cast<UserNameIdentityTokenStruct*>(m_token)->set(
                *static_cast<const OpcUa_UserNameIdentityToken*>(body));
        break;
    case kX509TypeId:
        status = setToken<X509IdentityTokenStruct>(Certificate, nullptr);
        if (!QxStatusIsBad(status))
            status =
                static_cast<X509IdentityTokenStruct*>(m_token)->set(*static_cast<const OpcUa_X509IdentityToken*>(body));
        break;
    case kIssuedTypeId:
        status = setToken<IssuedIdentityTokenStruct>(IssuedToken, nullptr);
        if (!QxStatusIsBad(status))
            status = static_cast<IssuedIdentityTokenStruct*>(m_token)->set(
                *static_cast<const OpcUa_IssuedIdentityToken*>(body));
        break;
    default:
        LogInvalidToken(127);
        // Returning directly is enough, as the holder was cleared on entry and no record has been
        // created since.
        return QxStatus(OpcUa_BadExtensibleParameterInvalid);
    }
    if (QxStatusIsBad(status)) clear();
    return status;
}

// Writes the held token into target, whose old content is released even when the call fails; it
// must therefore be initialized beforehand. A cleared holder answers an error instead of producing
// an anonymous token.
tagEnumStatusCode UserIdentityTokenStruct::get(OpcUa_ExtensionObject& target) const {
    OpcUa_ExtensionObject_Clear(&target);
    OpcUa_ExtensionObject_Initialize(&target);
    if (m_type < Anonymous || m_type > IssuedToken) return QxStatus(OpcUa_BadInternalError);
    if (m_token == nullptr) return QxStatus(OpcUa_BadInvalidState);
    tagEnumStatusCode status;
    switch (m_type) {
    case Anonymous:
        status = static_cast<const AnonymousIdentityTokenStruct*>(m_token)->getOpcUaExtensionObject(target);
        break;
    case UserName:
        status = static_cast<const UserNameIdentityTokenStruct*>(m_token)->getOpcUaExtensionObject(target);
        break;
    case Certificate:
        status = static_cast<const X509IdentityTokenStruct*>(m_token)->getOpcUaExtensionObject(target);
        break;
    // The range check above has already excluded unknown kinds, so only the issued token reaches
    // this branch.
    default:
        status = static_cast<const IssuedIdentityTokenStruct*>(m_token)->getOpcUaExtensionObject(target);
        break;
    }
    // A failing conversion may have set parts of the target, so it is emptied again and the caller
    // gets no incomplete token.
    if (QxStatusIsBad(status)) {
        OpcUa_ExtensionObject_Clear(&target);
        OpcUa_ExtensionObject_Initialize(&target);
    }
    return status;
}

// Orders by kind first, then by the presence of a record, then by the token's own compare. A null
// other sorts before any holder.
int UserIdentityTokenStruct::compare(const UserIdentityTokenStruct* other) const {
    if (other == nullptr) return 1;
    if (m_type != other->m_type) return m_type < other->m_type ? -1 : 1;
    // An absent record sorts before a present one: null against a record answers -1, the reverse
    // 1, and two nulls are equal. Past this test both pointers may be dereferenced.
    if (m_token == nullptr || other->m_token == nullptr)
        return m_token == other->m_token ? 0 : (m_token == nullptr ? -1 : 1);
    switch (m_type) {
    case Anonymous:
        return CompareTokens<AnonymousIdentityTokenStruct>(m_token, other->m_token);
    case UserName:
        return CompareTokens<UserNameIdentityTokenStruct>(m_token, other->m_token);
    case Certificate:
        return CompareTokens<X509IdentityTokenStruct>(m_token, other->m_token);
    case IssuedToken:
        return CompareTokens<IssuedIdentityTokenStruct>(m_token, other->m_token);
    default:
        return 0;
    }
}

// This setter and the three after it replace the held token whatever its kind was, and they accept
// the holder's own token, since setToken copies it before releasing.
tagEnumStatusCode UserIdentityTokenStruct::setAnonymousIdentityToken(const AnonymousIdentityTokenStruct& token) {
    return setToken(Anonymous, &token);
}
tagEnumStatusCode UserIdentityTokenStruct::setUserNameIdentityToken(const UserNameIdentityTokenStruct& token) {
    return setToken(UserName, &token);
}
tagEnumStatusCode UserIdentityTokenStruct::setX509IdentityToken(const X509IdentityTokenStruct& token) {
    return setToken(Certificate, &token);
}
tagEnumStatusCode UserIdentityTokenStruct::setIssuedIdentityToken(const IssuedIdentityTokenStruct& token) {
    return setToken(IssuedToken, &token);
}
// The four getters copy into out, so the caller's token stays independent of this holder. Asking
// for a kind that is not held is an error, not a conversion.
tagEnumStatusCode UserIdentityTokenStruct::getAnonymousIdentityToken(AnonymousIdentityTokenStruct& out) const {
    return getToken(Anonymous, out);
}
tagEnumStatusCode UserIdentityTokenStruct::getUserNameIdentityToken(UserNameIdentityTokenStruct& out) const {
    return getToken(UserName, out);
}
tagEnumStatusCode UserIdentityTokenStruct::getX509IdentityToken(X509IdentityTokenStruct& out) const {
    return getToken(Certificate, out);
}
tagEnumStatusCode UserIdentityTokenStruct::getIssuedIdentityToken(IssuedIdentityTokenStruct& out) const {
    return getToken(IssuedToken, out);
}

// The type selects the class through which the policy id is read, because the untyped pointer
// gives no access to it. An unknown kind has no policy id and answers an empty string.
std::string UserIdentityTokenStruct::getTokenPolicyId() const {
    switch (m_type) {
    case Anonymous:
        return TokenPolicyId<AnonymousIdentityTokenStruct>(m_token);
    case UserName:
        return TokenPolicyId<UserNameIdentityTokenStruct>(m_token);
    case Certificate:
        return TokenPolicyId<X509IdentityTokenStruct>(m_token);
    case IssuedToken:
        return TokenPolicyId<IssuedIdentityTokenStruct>(m_token);
    default:
        return std::string();
    }
}

std::string UserIdentityTokenStruct::toString() const {
    switch (m_type) {
    case Anonymous:
        return "Type: Anonymous " + TokenText<AnonymousIdentityTokenStruct>(m_token);
    case UserName:
        return "Type: UserName " + TokenText<UserNameIdentityTokenStruct>(m_token);
    case Certificate:
        return "Type: Certificate " + TokenText<X509IdentityTokenStruct>(m_token);
    case IssuedToken:
        return "Type: Issued " + TokenText<IssuedIdentityTokenStruct>(m_token);
    default:
        return "Type: ";
    }
}

// ---------------------------------------------------------------- UserAuthenticationTokenStruct

void UserAuthenticationTokenStruct::clearData() { DeleteToken(m_type == 0 ? -1 : m_type, m_tokenData); }

void UserAuthenticationTokenStruct::clear() {
    // The data must go before the type is reset below: with the anonymous type already in place,
    // the record would be dropped without its destructor.
    clearData();
    m_type = UserIdentityTokenStruct::Anonymous;
    StructHelpers::ReleaseString(m_policyId);
    StructHelpers::ReleaseString(m_securityPolicyUri);
    StructHelpers::ReleaseString(m_issuedTokenType);
    StructHelpers::ReleaseString(m_issuerEndpointUrl);
}

// Replaces the token data and its kind but leaves the policy id, URIs and issued token type as
// they are. After any failure the new kind is set and no data is attached, so the old token cannot
// be used by mistake.
template <typename T>
tagEnumStatusCode UserAuthenticationTokenStruct::setData(int type, const T& token) {
    // The token may be this record's own data, which clearData releases.
    T copy;
    const tagEnumStatusCode copied = copy.set(token);
    clearData();
    // The type changes only after clearData has used the old one, and before the new record is
    // attached, so that a clean-up further down finds the right class.
    m_type = type;
    if (QxStatusIsBad(copied)) return copied;
    T* record = NewRecord<T>();
    if (record == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    m_tokenData = record;
    const tagEnumStatusCode status = record->set(copy);
    if (QxStatusIsBad(status)) clearData();
    return status;
}

// Stricter than getToken above: a matching kind without data clears out but still answers an
// error. With another kind, out is not touched.
template <typename T>
tagEnumStatusCode UserAuthenticationTokenStruct::getData(int type, T& out) const {
    if (m_type != type) return QxStatus(OpcUa_Bad);
    if (m_tokenData == nullptr) {
        out.clear();
        return QxStatus(OpcUa_Bad);
    }
    return out.set(*static_cast<const T*>(m_tokenData));
}

// Copies the texts first and the token data last, into a record of its own. Each failure clears
// everything, so the result is either a full copy or an empty anonymous token.
tagEnumStatusCode UserAuthenticationTokenStruct::set(const UserAuthenticationTokenStruct& other) {
    // The clear that follows would wipe the source if it were this same object.
    if (&other == this) return QxStatus(OpcUa_Good);
    clear();
    // The type has to be set before the data is created, as the clear on failure uses it to choose
    // the destructor.
    m_type = other.m_type;
    tagEnumStatusCode status = StructHelpers::CopyString(m_policyId, other.m_policyId);
    if (!QxStatusIsBad(status)) status = StructHelpers::CopyString(m_securityPolicyUri, other.m_securityPolicyUri);
    if (!QxStatusIsBad(status)) status = StructHelpers::CopyString(m_issuedTokenType, other.m_issuedTokenType);
    if (!QxStatusIsBad(status)) status = StructHelpers::CopyString(m_issuerEndpointUrl, other.m_issuerEndpointUrl);
    if (QxStatusIsBad(status)) {
        clear();
        return status;
    }
    tagEnumStatusCode copied = QxStatus(OpcUa_Good);
    switch (m_type) {
    case UserIdentityTokenStruct::UserName:
        // The record is created even when the source has no data, so the copy then holds an empty
        // token. A null pointer after the switch can therefore only mean failed allocation.
        m_tokenData = NewRecord<UserNameIdentityTokenStruct>();
        if (m_tokenData != nullptr && other.m_tokenData != nullptr)
            copied = static_cast<UserNameIdentityTokenStruct*>(m_tokenData)
                         ->set(*static_cast<const UserNameIdentityTokenStruct*>(other.m_tokenData));
        break;
    case UserIdentityTokenStruct::Certificate:
        m_tokenData = NewRecord<X509IdentityTokenStruct>();
        if (m_tokenData != nullptr && other.m_tokenData != nullptr)
            copied = static_cast<X509IdentityTokenStruct*>(m_tokenData)
                         ->set(*static_cast<const X509IdentityTokenStruct*>(other.m_tokenData));
        break;
    case UserIdentityTokenStruct::IssuedToken:
        m_tokenData = NewRecord<IssuedIdentityTokenStruct>();
        if (m_tokenData != nullptr && other.m_tokenData != nullptr)
            copied = static_cast<IssuedIdentityTokenStruct*>(m_tokenData)
                         ->set(*static_cast<const IssuedIdentityTokenStruct*>(other.m_tokenData));
        break;
    default:
        // Kinds that carry no data are complete once the texts are copied, and must not reach the
        // null check below, which would report them as out of memory.
        return status;
    }
    if (m_tokenData == nullptr) {
        clear();
        return QxStatus(OpcUa_BadOutOfMemory);
    }
    // A token that could not be copied must not be sent half-filled.
    if (QxStatusIsBad(copied)) {
        clear();
        return copied;
    }
    return status;
}

// Orders by type, policy id, security policy, issued token type and issuer URL, and looks at the
// token data only when all of these are equal. Data is compared last because its class is known
// only once the types match.
int UserAuthenticationTokenStruct::compare(const UserAuthenticationTokenStruct* other) const {
    if (other == nullptr) return 1;
    if (other == this) return 0;
    if (m_type != other->m_type) return m_type < other->m_type ? -1 : 1;
    int result = StructCompare::Text(m_policyId, other->m_policyId);
    if (result == 0) result = StructCompare::Text(m_securityPolicyUri, other->m_securityPolicyUri);
    if (result == 0) result = StructCompare::Text(m_issuedTokenType, other->m_issuedTokenType);
    if (result == 0) result = StructCompare::Text(m_issuerEndpointUrl, other->m_issuerEndpointUrl);
    if (result != 0) return result;
    // Missing data sorts before present data, and two tokens without data are equal at this point.
    if (m_tokenData == nullptr || other->m_tokenData == nullptr)
        return m_tokenData == other->m_tokenData ? 0 : (m_tokenData == nullptr ? -1 : 1);
    switch (m_type) {
    case UserIdentityTokenStruct::UserName:
        return CompareTokens<UserNameIdentityTokenStruct>(m_tokenData, other->m_tokenData);
    case UserIdentityTokenStruct::Certificate:
        return CompareTokens<X509IdentityTokenStruct>(m_tokenData, other->m_tokenData);
    case UserIdentityTokenStruct::IssuedToken:
        return CompareTokens<IssuedIdentityTokenStruct>(m_tokenData, other->m_tokenData);
    default:
        return 0;
    }
}

tagEnumStatusCode UserAuthenticationTokenStruct::setPolicyId(const std::string& policyId) {
    return StructHelpers::CopyString(m_policyId, policyId);
}
// Reads the stack string directly, so a null string leaves the policy id absent. The old id is
// freed first and is gone even when the new one cannot be allocated.
tagEnumStatusCode UserAuthenticationTokenStruct::setPolicyId(const OpcUa_String& policyId) {
    return UaHelper::OpcUa_StringToQxString(m_policyId, &policyId);
}
tagEnumStatusCode UserAuthenticationTokenStruct::setIssuedTokenType(const std::string& text) {
    return StructHelpers::CopyString(m_issuedTokenType, text);
}
tagEnumStatusCode UserAuthenticationTokenStruct::setIssuerEndpointUrl(const std::string& text) {
    return StructHelpers::CopyString(m_issuerEndpointUrl, text);
}
tagEnumStatusCode UserAuthenticationTokenStruct::setSecurityPolicyUri(const std::string& text) {
    return StructHelpers::CopyString(m_securityPolicyUri, text);
}
// An absent URI is answered as an empty string, because a std::string must not be built from a
// null pointer.
std::string UserAuthenticationTokenStruct::getSecurityPolicyUri() const {
    return m_securityPolicyUri != nullptr ? std::string(m_securityPolicyUri) : std::string();
}

// Drops the data but keeps the policy texts, unlike clear. clearData has to come before the type
// change, as it needs the old type to destroy the record.
tagEnumStatusCode UserAuthenticationTokenStruct::setAnonymousToken_API() {
    clearData();
    m_type = UserIdentityTokenStruct::Anonymous;
    return QxStatus(OpcUa_Good);
}
// The kind passed here must belong to the token's class, since each later cast of the data relies
// on that pairing; the same holds for the two setters below.
tagEnumStatusCode UserAuthenticationTokenStruct::setUsernameToken_API(const UserNameIdentityTokenStruct& token) {
    return setData(UserIdentityTokenStruct::UserName, token);
}
tagEnumStatusCode UserAuthenticationTokenStruct::setX509Token_API(const X509IdentityTokenStruct& token) {
    return setData(UserIdentityTokenStruct::Certificate, token);
}
tagEnumStatusCode UserAuthenticationTokenStruct::setIssuedToken_API(const IssuedIdentityTokenStruct& token) {
    return setData(UserIdentityTokenStruct::IssuedToken, token);
}
// The data getters answer an error unless a token of their kind was set with data, so a good
// status means out was filled from it.
tagEnumStatusCode UserAuthenticationTokenStruct::getUsernameToken_API(UserNameIdentityTokenStruct& out) const {
    return getData(UserIdentityTokenStruct::UserName, out);
}
tagEnumStatusCode UserAuthenticationTokenStruct::getX509Token_API(X509IdentityTokenStruct& out) const {
    return getData(UserIdentityTokenStruct::Certificate, out);
}
tagEnumStatusCode UserAuthenticationTokenStruct::getIssuedToken_API(IssuedIdentityTokenStruct& out) const {
    return getData(UserIdentityTokenStruct::IssuedToken, out);
}
