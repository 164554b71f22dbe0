/* UserIdentityTokenStruct holds one user identity token of any kind: the
 * token of an ActivateSession request, the token a client session sends, a
 * token inside a variant. UserAuthenticationTokenStruct is the identity an
 * application configures for a client session, from which the session
 * builds the token it sends. */
#ifndef USERIDENTITYTOKENSTRUCT_H_
#define USERIDENTITYTOKENSTRUCT_H_

#include <string>

#include "identitytokenstructs.h"

class OSTRIK_EXPORT UserIdentityTokenStruct {
public:
    // The kinds (tagEnumUserTokenType).
    enum : int { Anonymous = 0, UserName = 1, Certificate = 2, IssuedToken = 3 };

    UserIdentityTokenStruct() : m_type(Anonymous), m_token(nullptr) {}
    UserIdentityTokenStruct(const UserIdentityTokenStruct& other);
    ~UserIdentityTokenStruct() { clear(); }
    UserIdentityTokenStruct& operator=(const UserIdentityTokenStruct& other);

    // Kind 0 and no token record.
    void clear();
    /* Deep copy. A source without a record gives an empty record of its
     * kind; an unknown kind is BadIdentityTokenInvalid. */
    tagEnumStatusCode set(const UserIdentityTokenStruct& other);
    tagEnumStatusCode get(UserIdentityTokenStruct& other) const { return other.set(*this); }
    /* Takes the token out of a decoded extension object (anonymous, user
     * name, X.509 or issued token of namespace 0). An undecoded body or one
     * without a type is BadIdentityTokenInvalid, any other type
     * BadExtensibleParameterInvalid; each is logged and leaves the holder
     * empty. */
    tagEnumStatusCode set(const OpcUa_ExtensionObject& source);
    // Wraps the held token; BadInvalidState without a token record.
    tagEnumStatusCode get(OpcUa_ExtensionObject& target) const;
    tagEnumStatusCode getOpcUaExtensionObject(OpcUa_ExtensionObject& target) const { return get(target); }

    // The kind, then a holder without a record first, then the tokens.
    int compare(const UserIdentityTokenStruct* other) const;
    bool operator==(const UserIdentityTokenStruct& other) const { return compare(&other) == 0; }
    bool operator!=(const UserIdentityTokenStruct& other) const { return compare(&other) != 0; }
    bool operator<(const UserIdentityTokenStruct& other) const { return compare(&other) < 0; }
    bool operator>(const UserIdentityTokenStruct& other) const { return compare(&other) > 0; }

    tagEnumStatusCode setAnonymousIdentityToken(const AnonymousIdentityTokenStruct& token);
    tagEnumStatusCode setUserNameIdentityToken(const UserNameIdentityTokenStruct& token);
    tagEnumStatusCode setX509IdentityToken(const X509IdentityTokenStruct& token);
    tagEnumStatusCode setIssuedIdentityToken(const IssuedIdentityTokenStruct& token);
    /* A holder of another kind answers BadInvalidState and leaves out alone;
     * a holder of the kind without a record clears out (Good). */
    tagEnumStatusCode getAnonymousIdentityToken(AnonymousIdentityTokenStruct& out) const;
    tagEnumStatusCode getUserNameIdentityToken(UserNameIdentityTokenStruct& out) const;
    tagEnumStatusCode getX509IdentityToken(X509IdentityTokenStruct& out) const;
    tagEnumStatusCode getIssuedIdentityToken(IssuedIdentityTokenStruct& out) const;

    int getType() const { return m_type; }
    bool hasToken() const { return m_token != nullptr; }
    // The held token's policy id; "" when there is none.
    std::string getTokenPolicyId() const;
    // "Type: ", the kind ("Anonymous ", "UserName ", "Certificate ", "Issued ") and the token's text.
    std::string toString() const;

    int m_type;
    void* m_token;  // a record of m_type's kind in memory of the installed allocator, or none

private:
    template <typename T>
    tagEnumStatusCode setToken(int type, const T* token);
    template <typename T>
    tagEnumStatusCode getToken(int type, T& out) const;
};

class OSTRIK_EXPORT UserAuthenticationTokenStruct {
public:
    UserAuthenticationTokenStruct()
        : m_type(UserIdentityTokenStruct::Anonymous),
          m_policyId(nullptr),
          m_securityPolicyUri(nullptr),
          m_issuedTokenType(nullptr),
          m_issuerEndpointUrl(nullptr),
          m_tokenData(nullptr) {}
    UserAuthenticationTokenStruct(const UserAuthenticationTokenStruct&) = delete;
    UserAuthenticationTokenStruct& operator=(const UserAuthenticationTokenStruct&) = delete;
    ~UserAuthenticationTokenStruct() { clear(); }

    void clear();
    tagEnumStatusCode set(const UserAuthenticationTokenStruct& other);
    /* The kind, the policy id, security policy URI, issued token type and
     * issuer endpoint URL (absent first), then the token data (none first,
     * then by the token's own order). */
    int compare(const UserAuthenticationTokenStruct* other) const;
    // Releases the token data of the current kind; the kind stays.
    void clearData();

    tagEnumStatusCode setPolicyId(const std::string& policyId);
    tagEnumStatusCode setPolicyId(const OpcUa_String& policyId);
    tagEnumStatusCode setIssuedTokenType(const std::string& text);
    tagEnumStatusCode setIssuerEndpointUrl(const std::string& text);
    tagEnumStatusCode setSecurityPolicyUri(const std::string& text);
    std::string getSecurityPolicyUri() const;

    tagEnumStatusCode setAnonymousToken_API();
    /* Each sets the kind and answers the copy's status (BadOutOfMemory when
     * the record cannot be allocated); after a failure the token has the
     * kind and no data, never a half-copied token. */
    tagEnumStatusCode setUsernameToken_API(const UserNameIdentityTokenStruct& token);
    tagEnumStatusCode setX509Token_API(const X509IdentityTokenStruct& token);
    tagEnumStatusCode setIssuedToken_API(const IssuedIdentityTokenStruct& token);
    // Bad for another kind (out left alone) and for no token data (out cleared).
    tagEnumStatusCode getUsernameToken_API(UserNameIdentityTokenStruct& out) const;
    tagEnumStatusCode getX509Token_API(X509IdentityTokenStruct& out) const;
    tagEnumStatusCode getIssuedToken_API(IssuedIdentityTokenStruct& out) const;

    int m_type;
    char* m_policyId;
    char* m_securityPolicyUri;
    char* m_issuedTokenType;
    char* m_issuerEndpointUrl;
    void* m_tokenData;  // for kinds 1 to 3 a token record of the kind, or none

private:
    template <typename T>
    tagEnumStatusCode setData(int type, const T& token);
    template <typename T>
    tagEnumStatusCode getData(int type, T& out) const;
};

#endif
