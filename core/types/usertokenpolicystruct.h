/* An OPC UA UserTokenPolicy: one kind of user identity token an endpoint
 * accepts. */
#ifndef USERTOKENPOLICYSTRUCT_H_
#define USERTOKENPOLICYSTRUCT_H_

#include "opcua_types.h"
#include "ostrik_export.h"
#include "qx_types.h"

// Owns its four texts: the destructor releases them through clear. The fields are public, so code
// that writes a pointer directly must store memory that StructHelpers can release, and must
// release the old text first.
class OSTRIK_EXPORT UserTokenPolicyStruct {
public:
    static constexpr unsigned int EncodingId = 306;

    // Null pointers are needed from the start, because clear and set release whatever the pointers
    // hold.
    UserTokenPolicyStruct()
        : m_policyId(nullptr),
          m_tokenType(0),
          m_issuedTokenType(nullptr),
          m_issuerEndpointUrl(nullptr),
          m_securityPolicyUri(nullptr) {}
    UserTokenPolicyStruct(const UserTokenPolicyStruct& other);
    ~UserTokenPolicyStruct() { clear(); }
    UserTokenPolicyStruct& operator=(const UserTokenPolicyStruct& other);

    void clear();
    // Deep copy. Copying a policy onto itself is Good and changes nothing; a failed copy leaves
    // this policy empty.
    tagEnumStatusCode set(const UserTokenPolicyStruct& other);
    tagEnumStatusCode get(UserTokenPolicyStruct& other) const { return other.set(*this); }
    // Always Good: a text that cannot be converted stays absent.
    tagEnumStatusCode set(const OpcUa_UserTokenPolicy& source);
    // Needs an initialized target and empties it on failure.
    tagEnumStatusCode get(OpcUa_UserTokenPolicy& target) const;
    tagEnumStatusCode getOpcUaExtensionObject(OpcUa_ExtensionObject& target) const;

    // PolicyId, TokenType, IssuedTokenType, IssuerEndpointUrl, SecurityPolicyUri.
    int compare(const UserTokenPolicyStruct* other) const;
    bool operator==(const UserTokenPolicyStruct& other) const { return compare(&other) == 0; }
    bool operator!=(const UserTokenPolicyStruct& other) const { return compare(&other) != 0; }
    bool operator<(const UserTokenPolicyStruct& other) const { return compare(&other) < 0; }
    bool operator>(const UserTokenPolicyStruct& other) const { return compare(&other) > 0; }

    // The four setters copy the text and leave the other fields alone; the caller keeps ownership
    // of the argument.
    tagEnumStatusCode setPolicyId(const char* text);
    tagEnumStatusCode setIssuedTokenType(const char* text);
    tagEnumStatusCode setIssuerEndpointUrl(const char* text);
    tagEnumStatusCode setSecurityPolicyUri(const char* text);

    char* m_policyId;
    int m_tokenType;  // tagEnumUserTokenType: 0 anonymous, 1 user name, 2 certificate, 3 issued
    char* m_issuedTokenType;
    char* m_issuerEndpointUrl;
    char* m_securityPolicyUri;
};

#endif
