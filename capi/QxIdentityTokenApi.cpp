/*
 * Implements the flat C functions through which callers fill, read, compare and copy user identity
 * records, with plain pointers going in and status codes coming out. Most bodies are thin: macros
 * stamp out the repeated functions, and each forwards to a QxRecordCalls or QxFieldCalls template,
 * with the field or accessor picked by a member pointer. The configured identity works
 * differently, because its m_type tells which record type m_tokenData holds, so its token getters
 * check the kind before they cast. Its token setters and the key load report in two places: the
 * return value covers only a null status pointer, and the real outcome is in *status.
 */
#include "capi/QxIdentityTokenApi.h"

#include <string>

#include "capi/QxApiTrace.h"
#include "capi/QxFieldCalls.h"
#include "capi/QxRecordCalls.h"
#include "opcua_statuscodes.h"

// ---------------------------------------------------------------- record functions

/* The four tokens and the holder answer a null record with BadInternalError,
 * the configured identity with Good (Clear) or BadInvalidArgument. */
#define QX_IDENTITY_RECORD_FUNCTIONS(Name, Group)                                                  \
    unsigned int Qx##Name##Clear(Name##Struct* record) {                                          \
        return QxRecordCalls::Clear<Group>(record);                                               \
    }                                                                                             \
    unsigned int Qx##Name##Set(Name##Struct* target, const Name##Struct* source) {                \
        return QxRecordCalls::Set<Group, false>(target, source);                                  \
    }                                                                                             \
    int32_t Qx##Name##Compare(const Name##Struct* first, const Name##Struct* second) {            \
        return QxRecordCalls::Compare(first, second);                                             \
    }                                                                                             \
    unsigned int Qx##Name##Copy(const Name##Struct* source, Name##Struct** copy) {                \
        return QxRecordCalls::Copy<Group, false>(source, copy);                                   \
    }
// Each expansion defines four functions; this one gives QxAnonymousIdentityTokenClear, Set,
// Compare and Copy. The names have to match the ones the header's macro declares, since those
// declarations carry the export and the C linkage. The 1 is the group handed to Clear, Set and
// Copy; the configured identity uses group 2 and is written out by hand below because its Clear
// has an extra step.
QX_IDENTITY_RECORD_FUNCTIONS(AnonymousIdentityToken, 1)
QX_IDENTITY_RECORD_FUNCTIONS(UserNameIdentityToken, 1)
QX_IDENTITY_RECORD_FUNCTIONS(X509IdentityToken, 1)
QX_IDENTITY_RECORD_FUNCTIONS(IssuedIdentityToken, 1)
QX_IDENTITY_RECORD_FUNCTIONS(UserIdentityToken, 1)
#undef QX_IDENTITY_RECORD_FUNCTIONS

// The configured identity keeps its kind when emptied: only its texts and data go.
unsigned int QxUserAuthenticationTokenClear(UserAuthenticationTokenStruct* record) {
    // Emptying nothing counts as success, and this is settled before the lock is taken.
    if (record == nullptr) return OpcUa_Good;
    // Held over the save, the clear and the restore together, so a thread taking the same lock
    // cannot see the record between clear() and the return of its kind.
    NaltoUtil::SyncLock guard(s_structAccessSync);
    // Has to be read before clear(), which does not promise to leave m_type alone.
    const int kind = record->m_type;
    record->clear();
    // With the kind back in place, GetToken still recognises the record afterwards: asked for that
    // kind with no data held, it empties the target instead of leaving it untouched.
    record->m_type = kind;
    return OpcUa_Good;
}
unsigned int QxUserAuthenticationTokenSet(UserAuthenticationTokenStruct* target,
                                          const UserAuthenticationTokenStruct* source) {
    // Group 2 selects this record's own answer to a null argument, unlike the group 1 of the
    // tokens above.
    return QxRecordCalls::Set<2, false>(target, source);
}
int32_t QxUserAuthenticationTokenCompare(const UserAuthenticationTokenStruct* first,
                                         const UserAuthenticationTokenStruct* second) {
    return QxRecordCalls::Compare(first, second);
}
unsigned int QxUserAuthenticationTokenCopy(const UserAuthenticationTokenStruct* source,
                                           UserAuthenticationTokenStruct** copy) {
    return QxRecordCalls::Copy<2, false>(source, copy);
}

// ---------------------------------------------------------------- texts and byte strings

#define QX_LOCKED_TEXT(Name, Field, member)                                                        \
    unsigned int Qx##Name##Get##Field(const Name##Struct* record, char** text) {                  \
        return QxFieldCalls::GetText<true>(record, &Name##Struct::member, text);                  \
    }                                                                                             \
    unsigned int Qx##Name##Set##Field(Name##Struct* record, const char* text) {                   \
        return QxFieldCalls::CopyText<true>(record, &Name##Struct::member, text);                 \
    }
// The true argument picks the locked form of the field helpers. Each line gives one getter and
// setter pair for one text member, here QxAnonymousIdentityTokenGetPolicyId and
// QxAnonymousIdentityTokenSetPolicyId.
QX_LOCKED_TEXT(AnonymousIdentityToken, PolicyId, m_policyId)
QX_LOCKED_TEXT(UserNameIdentityToken, UserName, m_userName)
QX_LOCKED_TEXT(UserNameIdentityToken, EncryptionAlgorithm, m_encryptionAlgorithm)
QX_LOCKED_TEXT(UserNameIdentityToken, PolicyId, m_policyId)
QX_LOCKED_TEXT(X509IdentityToken, PolicyId, m_policyId)
QX_LOCKED_TEXT(IssuedIdentityToken, EncryptionAlgorithm, m_encryptionAlgorithm)
QX_LOCKED_TEXT(IssuedIdentityToken, PolicyId, m_policyId)
#undef QX_LOCKED_TEXT

unsigned int QxBX509IdentityTokenGetCertificate(const X509IdentityTokenStruct* record, uint32_t* length,
                                                uint8_t** bytes) {
    return QxFieldCalls::GetBytes(record, &X509IdentityTokenStruct::getCertificate, length, bytes);
}
unsigned int QxBX509IdentityTokenSetCertificate(X509IdentityTokenStruct* record, uint32_t length,
                                                const uint8_t* bytes) {
    // The bytes go in through the record's own setCertificate, not straight into a field, so
    // whatever that setter does besides storing them also happens for flat callers.
    return QxFieldCalls::SetBytes(record, &X509IdentityTokenStruct::setCertificate, length, bytes);
}
unsigned int QxBIssuedIdentityTokenGetData(const IssuedIdentityTokenStruct* record, uint32_t* length,
                                           uint8_t** bytes) {
    return QxFieldCalls::GetBytes(record, &IssuedIdentityTokenStruct::getData, length, bytes);
}
unsigned int QxBIssuedIdentityTokenSetData(IssuedIdentityTokenStruct* record, uint32_t length, const uint8_t* bytes) {
    return QxFieldCalls::SetBytes(record, &IssuedIdentityTokenStruct::setData, length, bytes);
}
unsigned int QxBIssuedIdentityTokenGetEncryptionAlgorithm(const IssuedIdentityTokenStruct* record, char** text) {
    // Reads the same member as QxIssuedIdentityTokenGetEncryptionAlgorithm, but with the unlocked
    // form of the helper.
    return QxFieldCalls::GetText<false>(record, &IssuedIdentityTokenStruct::m_encryptionAlgorithm, text);
}
unsigned int QxBIssuedIdentityTokenSetEncryptionAlgorithm(IssuedIdentityTokenStruct* record, const char* text) {
    // Unlike the locked setter of this text, which writes the member directly, this one goes
    // through the record's setEncryptionAlgorithm.
    return QxFieldCalls::SetText(record, &IssuedIdentityTokenStruct::setEncryptionAlgorithm, text);
}

// ---------------------------------------------------------------- the configured identity

unsigned int QxBUserAuthenticationTokenGetType(const UserAuthenticationTokenStruct* token, uint32_t* kind) {
    // This is the m_type that GetToken compares against. A caller can read it first to tell a Good
    // that filled the target from a Good that left it alone because the kind was another.
    return QxFieldCalls::GetScalar<false>(token, &UserAuthenticationTokenStruct::m_type, kind);
}

namespace {

// A null text is stored as a present empty one.
unsigned int SetPresentText(UserAuthenticationTokenStruct* token, char* UserAuthenticationTokenStruct::*member,
                            const char* text) {
    // The member pointer is applied to the token on the next line, so the null check must come
    // first.
    if (token == nullptr) return OpcUa_BadInternalError;
    return QxFieldCalls::code(StructHelpers::CopyString(token->*member, text != nullptr ? text : ""));
}

// Shared body of the setters that take a source record. T is deduced from both the source and the
// setter, so pairing a source with the setter of another token type does not compile.
template <typename T>
unsigned int SetToken(UserAuthenticationTokenStruct* token, const T* source, unsigned int* status,
                      tagEnumStatusCode (UserAuthenticationTokenStruct::*set)(const T&)) {
    // Without a place for the outcome nothing is attempted, and the token stays as it was.
    if (status == nullptr) return OpcUa_BadInternalError;
    *status = token == nullptr || source == nullptr ? static_cast<unsigned int>(OpcUa_BadInvalidArgument)
                                                    : QxFieldCalls::code((token->*set)(*source));
    // Zero says only that *status was written. With a null source, for example, the call returns 0
    // while *status holds BadInvalidArgument, so callers must check both.
    return 0;
}

/* The token's data of the kind into the target: another kind leaves the
 * target alone, a token of the kind without data empties it; both Good. */
template <typename T>
unsigned int GetToken(const UserAuthenticationTokenStruct* token, T* target, int kind) {
    if (token == nullptr || target == nullptr) return OpcUa_BadInvalidArgument;
    // This check must stay ahead of the cast below: m_tokenData does not carry its type, and only
    // a matching m_type tells that it points to a T.
    if (token->m_type != kind) return OpcUa_Good;
    if (token->m_tokenData == nullptr) {
        // Emptied so that what the target held before the call cannot pass for this token's data.
        target->clear();
        return OpcUa_Good;
    }
    // Copies into the caller's record through its own set, whose status becomes the answer.
    return QxFieldCalls::code(target->set(*static_cast<const T*>(token->m_tokenData)));
}

}  // namespace

// The getters use the unlocked helper; the setters go through SetPresentText, so a null text given
// to QxBUserAuthenticationTokenSetPolicyId is stored as "" and not as a null member.
#define QX_AUTHENTICATION_TEXT(Field, member)                                                      \
    unsigned int QxBUserAuthenticationTokenGet##Field(const UserAuthenticationTokenStruct* record, \
                                                      char** text) {                              \
        return QxFieldCalls::GetText<false>(record, &UserAuthenticationTokenStruct::member, text); \
    }                                                                                             \
    unsigned int QxBUserAuthenticationTokenSet##Field(UserAuthenticationTokenStruct* record,      \
                                                      const char* text) {                         \
        return SetPresentText(record, &UserAuthenticationTokenStruct::member, text);              \
    }
QX_AUTHENTICATION_TEXT(PolicyId, m_policyId)
QX_AUTHENTICATION_TEXT(SecurityPolicyUri, m_securityPolicyUri)
QX_AUTHENTICATION_TEXT(IssuedTokenType, m_issuedTokenType)
QX_AUTHENTICATION_TEXT(IssuerEndpointUrl, m_issuerEndpointUrl)
#undef QX_AUTHENTICATION_TEXT

unsigned int QxBUserAuthenticationTokenSetAnonymousToken(UserAuthenticationTokenStruct* token, unsigned int* status) {
    // Anonymous has no source record to pass, so SetToken does not fit; the same split between
    // return value and *status is written out here.
    if (status == nullptr) return OpcUa_BadInternalError;
    *status = token == nullptr ? static_cast<unsigned int>(OpcUa_BadInvalidArgument)
                               : QxFieldCalls::code(token->setAnonymousToken_API());
    return 0;
}
unsigned int QxBUserAuthenticationTokenSetUsernameToken(UserAuthenticationTokenStruct* token,
                                                        const UserNameIdentityTokenStruct* source,
                                                        unsigned int* status) {
    return SetToken(token, source, status, &UserAuthenticationTokenStruct::setUsernameToken_API);
}
unsigned int QxBUserAuthenticationTokenSetX509Token(UserAuthenticationTokenStruct* token,
                                                    const X509IdentityTokenStruct* source, unsigned int* status) {
    return SetToken(token, source, status, &UserAuthenticationTokenStruct::setX509Token_API);
}
unsigned int QxBUserAuthenticationTokenSetIssuedToken(UserAuthenticationTokenStruct* token,
                                                      const IssuedIdentityTokenStruct* source, unsigned int* status) {
    return SetToken(token, source, status, &UserAuthenticationTokenStruct::setIssuedToken_API);
}
unsigned int QxBUserAuthenticationTokenGetUsernameToken(const UserAuthenticationTokenStruct* token,
                                                        UserNameIdentityTokenStruct* target) {
    // T comes from the target's type while the kind is a separate constant, and the compiler does
    // not check that the two belong together. A wrong constant here would make GetToken cast the
    // data to the wrong record type.
    return GetToken(token, target, UserIdentityTokenStruct::UserName);
}
unsigned int QxBUserAuthenticationTokenGetX509Token(const UserAuthenticationTokenStruct* token,
                                                    X509IdentityTokenStruct* target) {
    // Certificate is the kind that goes with the X509 record.
    return GetToken(token, target, UserIdentityTokenStruct::Certificate);
}
unsigned int QxBUserAuthenticationTokenGetIssuedToken(const UserAuthenticationTokenStruct* token,
                                                      IssuedIdentityTokenStruct* target) {
    return GetToken(token, target, UserIdentityTokenStruct::IssuedToken);
}

// ---------------------------------------------------------------- kind switches of the holder

/* A switch whose copy fails leaves the holder empty (kind 0, no record), as
 * a failed Set does, rather than a token of the kind with nothing in it. */
#define QX_KIND_SWITCH(Name)                                                                               \
    unsigned int QxUserIdentityTokenSet##Name(UserIdentityTokenStruct* token, const Name##Struct* source) { \
        if (token == nullptr || source == nullptr) return OpcUa_BadInvalidArgument;                        \
        const tagEnumStatusCode status = token->set##Name(*source);                                        \
        if (QxStatusIsBad(status)) token->clear();                                                         \
        return QxFieldCalls::code(status);                                                                 \
    }
// These answer with the copy's status directly, without a status out-parameter. A null argument
// returns before the holder is touched, so its old token stays; only a bad status from the switch
// empties it. That status is kept in a local, so the caller gets the reason of the failure and not
// the result of clear().
QX_KIND_SWITCH(AnonymousIdentityToken)
QX_KIND_SWITCH(UserNameIdentityToken)
QX_KIND_SWITCH(X509IdentityToken)
QX_KIND_SWITCH(IssuedIdentityToken)
#undef QX_KIND_SWITCH

// ---------------------------------------------------------------- private key

unsigned int QxX509IdentityTokenLoadPrivateKey(X509IdentityTokenStruct* token, const char* filePath,
                                               const char* password, unsigned int* status) {
    // Only the two fixed names are given to the trace here, neither the file path nor the
    // password.
    QxApiTrace::entry("X509IdentityToken", "loadPrivateKey");
    // Leaves before the closing trace, which needs a status to print.
    if (status == nullptr) return OpcUa_BadInternalError;
    if (token == nullptr) {
        *status = OpcUa_BadInvalidArgument;
    } else {
        // A null password is treated as an empty one, as a null path is below. The local copy is
        // what gets overwritten afterwards; the caller's own password buffer is const here and
        // stays as it is.
        std::string secret(password != nullptr ? password : "");
        *status = QxFieldCalls::code(token->loadPrivateKey(filePath != nullptr ? filePath : "", secret));
        // The pass phrase lives no longer than this read.
        volatile char* p = secret.empty() ? nullptr : &secret[0];
        // Writing through the volatile pointer keeps the compiler from dropping these stores as
        // useless just before the string is destroyed. For an empty password p is null and the
        // loop does not run.
        for (size_t i = 0; p != nullptr && i < secret.size(); ++i) p[i] = 0;
    }
    // Both branches above have set *status by now, so a null token is traced as well.
    QxApiTrace::result("X509IdentityToken", "loadPrivateKey", *status);
    // As in SetToken, the outcome of the load is in *status, not in this value.
    return 0;
}
