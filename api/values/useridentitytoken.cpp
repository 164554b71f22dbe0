/*
 * Gives typed access to a user identity whose record holds a kind, m_type, and an untyped token
 * pointer, m_token. The getters check the kind, lay a view over the held record and let the
 * caller's token copy from it; the setters pass a token's record to the core's C function for its
 * kind. The building setters at the end take plain values, fill a local token and then go through
 * the same setters, so the holder changes only in that last step. The policy id is read through
 * the getters as well.
 */
#include "api/values/useridentitytoken.h"

#include "capi/QxIdentityTokenApi.h"
#include "opcua_statuscodes.h"

namespace Velquin {

namespace {

/* Copies the held token into out when the holder holds the kind: out is set
 * from a view on the held record (none when the holder has no record, which
 * out's copy refuses, leaving out as it was). Another kind is
 * BadInvalidState and out stays as it was. */
template <typename View, typename Record, typename Out>
tagEnumStatusCode getToken(const UserIdentityTokenStruct* holder, int kind, Out& out) {
    if (holder == nullptr) return QxStatus(OpcUa_BadInternalError);
    // Guards the cast below: m_token is untyped, and only a matching m_type tells that it points
    // to a Record. A holder of kind Certificate asked for a user name token ends here with
    // BadInvalidState.
    if (holder->m_type != kind) return QxStatus(OpcUa_BadInvalidState);
    View view;
    // The view has to be bound before out.set reads through it. It borrows the holder's record for
    // the length of this call, so the holder must not change its token meanwhile.
    view.initInner(static_cast<Record*>(holder->m_token));
    return out.set(view);
}

// The flat kind switch: the old token goes, a copy of token comes.
template <typename Record, typename Token>
tagEnumStatusCode setToken(UserIdentityTokenStruct* holder, const Token* token,
                           unsigned int (*setter)(UserIdentityTokenStruct*, const Record*)) {
    if (token == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    // Here the setter returns its status directly, with no status argument to preset. Its
    // signature determines Record, and so the type given to the untyped handle; a setter of
    // another kind would make the cast name the wrong record.
    return QxStatus(setter(holder, static_cast<const Record*>(token->getInternHandle())));
}

// Whether an owning text setter stored text (it stores none for "" and none when the copy fails).
bool textStored(const char* field, const std::string& text) { return text.empty() || field != nullptr; }

// The shared answer of the four building setters when textStored finds a text missing. With
// policyId "p1" and a null field the check fails and this is returned; with an empty policyId the
// null field is expected and the setter goes on.
const tagEnumStatusCode cOutOfMemory = QxStatus(OpcUa_BadOutOfMemory);

}  // namespace

// Expects C to offer getType() and record(). getPolicyId ignores the getters' statuses: the kind
// was just matched by the switch, and if the copy is refused the policy id of a newly constructed
// token is returned. It copies the whole held token to read one text. The backslashes join these
// lines before comments are stripped, so a line comment inside the body would swallow the rest of
// the macro.
#define VELQUIN_USERIDENTITYTOKEN_OPERATIONS(C)                                                                 \
    std::string C::getPolicyId() const {                                                                       \
        switch (static_cast<int>(getType())) {                                                                 \
            case UserIdentityTokenStruct::Anonymous: {                                                         \
                AnonymousIdentityToken token;                                                                  \
                getAnonymousIdentityToken(token);                                                              \
                return token.getPolicyId();                                                                    \
            }                                                                                                  \
            case UserIdentityTokenStruct::UserName: {                                                          \
                UserNameIdentityToken token;                                                                   \
                getUserNameIdentityToken(token);                                                               \
                return token.getPolicyId();                                                                    \
            }                                                                                                  \
            case UserIdentityTokenStruct::Certificate: {                                                       \
                X509IdentityToken token;                                                                       \
                getX509IdentityToken(token);                                                                   \
                return token.getPolicyId();                                                                    \
            }                                                                                                  \
            case UserIdentityTokenStruct::IssuedToken: {                                                       \
                IssuedIdentityToken token;                                                                     \
                getIssuedIdentityToken(token);                                                                 \
                return token.getPolicyId();                                                                    \
            }                                                                                                  \
            default:                                                                                           \
                return std::string();                                                                          \
        }                                                                                                      \
    }                                                                                                          \
    tagEnumStatusCode C::getAnonymousIdentityToken(AnonymousIdentityToken& token) const {                     \
        return getToken<InnerAnonymousIdentityToken, AnonymousIdentityTokenStruct>(                            \
            record(), UserIdentityTokenStruct::Anonymous, token);                                              \
    }                                                                                                          \
    tagEnumStatusCode C::setAnonymousIdentityToken(const IAnonymousIdentityToken* token) {                    \
        return setToken(record(), token, &QxUserIdentityTokenSetAnonymousIdentityToken);                      \
    }                                                                                                          \
    tagEnumStatusCode C::getUserNameIdentityToken(UserNameIdentityToken& token) const {                       \
        return getToken<InnerUserNameIdentityToken, UserNameIdentityTokenStruct>(                              \
            record(), UserIdentityTokenStruct::UserName, token);                                               \
    }                                                                                                          \
    tagEnumStatusCode C::setUserNameIdentityToken(const IUserNameIdentityToken* token) {                      \
        return setToken(record(), token, &QxUserIdentityTokenSetUserNameIdentityToken);                       \
    }                                                                                                          \
    tagEnumStatusCode C::getX509IdentityToken(X509IdentityToken& token) const {                               \
        return getToken<InnerX509IdentityToken, X509IdentityTokenStruct>(                                      \
            record(), UserIdentityTokenStruct::Certificate, token);                                            \
    }                                                                                                          \
    tagEnumStatusCode C::setX509IdentityToken(const IX509IdentityToken* token) {                              \
        return setToken(record(), token, &QxUserIdentityTokenSetX509IdentityToken);                           \
    }                                                                                                          \
    tagEnumStatusCode C::getIssuedIdentityToken(IssuedIdentityToken& token) const {                           \
        return getToken<InnerIssuedIdentityToken, IssuedIdentityTokenStruct>(                                  \
            record(), UserIdentityTokenStruct::IssuedToken, token);                                            \
    }                                                                                                          \
    tagEnumStatusCode C::setIssuedIdentityToken(const IIssuedIdentityToken* token) {                          \
        return setToken(record(), token, &QxUserIdentityTokenSetIssuedIdentityToken);                         \
    }

// Both classes get the same bodies and differ only in the record that record() yields. The
// building setters below are defined for UserIdentityToken alone.
VELQUIN_USERIDENTITYTOKEN_OPERATIONS(UserIdentityToken)
VELQUIN_USERIDENTITYTOKEN_OPERATIONS(InnerUserIdentityToken)

/* The building setters fill a token of their kind and hand it to the kind's
 * setter. The first field that cannot be stored (no password or certificate
 * given, a copy or a key load that fails) is answered at once, and the
 * holder keeps the token it had. */
tagEnumStatusCode UserIdentityToken::setAnonymousIdentityToken(std::string policyId) {
    AnonymousIdentityToken token;
    token.setPolicyId(policyId);
    // The policy id setter's outcome is judged from the record itself: a non-empty text with a
    // null field means that it was not stored. The check must come after setPolicyId.
    if (!textStored(static_cast<AnonymousIdentityTokenStruct*>(token.getInternHandle())->m_policyId, policyId)) {
        return cOutOfMemory;
    }
    // Both overloads of this name take a single argument, so its type decides. The interface
    // pointer selects the one from the macro; passing the string again would call this method
    // endlessly.
    return setAnonymousIdentityToken(static_cast<const IAnonymousIdentityToken*>(&token));
}

tagEnumStatusCode UserIdentityToken::setUserNameIdentityToken(std::string policyId, std::string userName,
                                                              IByteString* password) {
    // Checked before a token is built. A password without content still has to come as an object;
    // null is refused, not read as empty.
    if (password == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    UserNameIdentityToken token;
    // Taken once, before the texts are set, and read after them. This relies on the setters
    // filling the token's record in place, so that the pointer still shows the current fields.
    const auto* fields = static_cast<const UserNameIdentityTokenStruct*>(token.getInternHandle());
    token.setPolicyId(policyId);
    token.setUserName(userName);
    // One test covers both texts, so the status does not tell which of them is missing. An empty
    // user name passes, since no stored text is expected for it.
    if (!textStored(fields->m_policyId, policyId) || !textStored(fields->m_userName, userName)) return cOutOfMemory;
    const tagEnumStatusCode status = token.setPassword(static_cast<const IByteString*>(password));
    if (QxStatusIsBad(status)) return status;
    // The local token ends with this method, so the holder must receive its own copy. The status
    // returned is that of this last step.
    return setUserNameIdentityToken(static_cast<const IUserNameIdentityToken*>(&token));
}

// The steps run from cheap to costly: the null check, the policy id, the certificate, then the key
// file. A null certificate gives BadInvalidArgument, a policy id that was not stored
// BadOutOfMemory, and the later steps pass on their own status.
tagEnumStatusCode UserIdentityToken::setX509IdentityToken(std::string policyId, IByteString* certificate,
                                                          std::string privateKeyFile, std::string password) {
    if (certificate == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    X509IdentityToken token;
    token.setPolicyId(policyId);
    if (!textStored(static_cast<X509IdentityTokenStruct*>(token.getInternHandle())->m_policyId, policyId)) {
        return cOutOfMemory;
    }
    tagEnumStatusCode status = token.setCertificate(static_cast<const IByteString*>(certificate));
    if (QxStatusIsBad(status)) return status;
    // Reached only with the certificate in place, so a certificate that cannot be set leaves the
    // key file unread. The password here belongs to the key file, not to a user. On failure the
    // empty key record stays in the local token, which is dropped, and the holder is not touched.
    status = token.loadPrivateKey(privateKeyFile, password);
    if (QxStatusIsBad(status)) return status;
    return setX509IdentityToken(static_cast<const IX509IdentityToken*>(&token));
}

tagEnumStatusCode UserIdentityToken::setIssuedIdentityToken(std::string policyId, IByteString* tokenData) {
    // Null is refused before anything is built, so the cast and setData further down can count on
    // an object.
    if (tokenData == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    IssuedIdentityToken token;
    token.setPolicyId(policyId);
    if (!textStored(static_cast<IssuedIdentityTokenStruct*>(token.getInternHandle())->m_policyId, policyId)) {
        return cOutOfMemory;
    }
    // Unlike the policy id, the data setter reports a status, so no look into the record is
    // needed. Only a bad status stops here; any other is dropped in favour of the final setter's.
    const tagEnumStatusCode status = token.setData(static_cast<const IByteString*>(tokenData));
    if (QxStatusIsBad(status)) return status;
    return setIssuedIdentityToken(static_cast<const IIssuedIdentityToken*>(&token));
}

}  // namespace Velquin
