/*
 * Reads and replaces the identity token that a user authentication record holds as a kind, m_type,
 * and an untyped pointer, m_tokenData. The getters compare the kind before they cast the pointer,
 * and return a token object by value. The setters pass the record behind a public token to the
 * core's C function for that kind, which reports through a status argument. One macro writes these
 * methods for the owning class and for the inner view, so a change to it reaches both.
 */
#include "api/values/userauthenticationtoken.h"

#include "capi/QxIdentityTokenApi.h"
#include "opcua_statuscodes.h"

namespace Velquin {

namespace {

// The flat kind switch of a configured identity: its status.
template <typename Record, typename Token>
tagEnumStatusCode setToken(UserAuthenticationTokenStruct* holder, const Token* token,
                           unsigned int (*setter)(UserAuthenticationTokenStruct*, const Record*, unsigned int*)) {
    if (token == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    // Preset to a bad code, so that a setter which returns without writing status is answered as a
    // failure.
    unsigned int status = OpcUa_BadInternalError;
    // Record is deduced from the setter's signature, so the function named in the macro also fixes
    // the type to which the untyped handle is cast. Setter and token class have to be of the same
    // kind.
    setter(holder, static_cast<const Record*>(token->getInternHandle()), &status);
    return QxStatus(status);
}

/* A copy of the held token when the holder holds the kind and a record of
 * it; otherwise an empty token (an unbound view included). */
template <typename Token, typename View, typename Record, typename Interface>
Token getToken(const UserAuthenticationTokenStruct* holder, int kind) {
    // The kind is tested before the cast below because m_tokenData carries no type of its own. A
    // holder of kind Certificate asked for a user name token gives an empty token; no status comes
    // with it, so the caller cannot tell this from a missing record.
    if (holder == nullptr || holder->m_type != kind || holder->m_tokenData == nullptr) {
        return Token(static_cast<const Interface*>(nullptr));
    }
    // The view is laid over the held record and lives only until the return, so the result has to
    // be built from it here.
    View view;
    view.initInner(static_cast<Record*>(holder->m_tokenData));
    return Token(static_cast<const Interface*>(&view));
}

}  // namespace

#define VELQUIN_USERAUTHENTICATIONTOKEN_OPERATIONS(C)                                                             \
    tagEnumStatusCode C::setAnonymousToken() {                                                                   \
        unsigned int status = OpcUa_BadInternalError;                                                            \
        QxBUserAuthenticationTokenSetAnonymousToken(record(), &status);                                          \
        return QxStatus(status);                                                                                 \
    }                                                                                                            \
    UserNameIdentityToken C::getUsernameToken() const {                                                          \
        return getToken<UserNameIdentityToken, InnerUserNameIdentityToken, UserNameIdentityTokenStruct,           \
                        IUserNameIdentityToken>(record(), UserIdentityTokenStruct::UserName);                    \
    }                                                                                                            \
    tagEnumStatusCode C::setUsernameToken(const IUserNameIdentityToken* token) {                                 \
        return setToken(record(), token, &QxBUserAuthenticationTokenSetUsernameToken);                           \
    }                                                                                                            \
    X509IdentityToken C::getX509Token() const {                                                                  \
        return getToken<X509IdentityToken, InnerX509IdentityToken, X509IdentityTokenStruct, IX509IdentityToken>( \
            record(), UserIdentityTokenStruct::Certificate);                                                     \
    }                                                                                                            \
    tagEnumStatusCode C::setX509Token(const IX509IdentityToken* token) {                                         \
        return setToken(record(), token, &QxBUserAuthenticationTokenSetX509Token);                               \
    }                                                                                                            \
    IssuedIdentityToken C::getIssuedToken() const {                                                              \
        return getToken<IssuedIdentityToken, InnerIssuedIdentityToken, IssuedIdentityTokenStruct,                 \
                        IIssuedIdentityToken>(record(), UserIdentityTokenStruct::IssuedToken);                   \
    }                                                                                                            \
    tagEnumStatusCode C::setIssuedToken(const IIssuedIdentityToken* token) {                                     \
        return setToken(record(), token, &QxBUserAuthenticationTokenSetIssuedToken);                             \
    }

VELQUIN_USERAUTHENTICATIONTOKEN_OPERATIONS(UserAuthenticationToken)
VELQUIN_USERAUTHENTICATIONTOKEN_OPERATIONS(InnerUserAuthenticationToken)

// The flat clear keeps the kind of a configured identity; an emptied object is anonymous.
void UserAuthenticationToken::clear() {
    QxUserAuthenticationTokenClear(record());
    // Has to follow the flat clear, which would leave a former UserName in m_type. With Anonymous
    // set, getUsernameToken stops at its kind test and returns an empty token.
    record()->m_type = UserIdentityTokenStruct::Anonymous;
    initMembers();
}

}  // namespace Velquin
