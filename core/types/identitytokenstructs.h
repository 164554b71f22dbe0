/* The four OPC UA user identity tokens: anonymous, user name and password,
 * X.509 certificate and issued token. The user name and issued tokens hold
 * PolicyId last (their order follows the record). The X.509 token may also
 * hold the certificate's private key, which belongs to the core alone: it is
 * never converted into the stack's token, wrapped or printed. */
#ifndef IDENTITYTOKENSTRUCTS_H_
#define IDENTITYTOKENSTRUCTS_H_

#include <string>

#include "bytestringstruct.h"
#include "opcua_crypto.h"
#include "opcua_types.h"

#define OSTRIK_TOKEN_ORDER_OPERATORS(T)                                    \
    bool operator==(const T& other) const { return compare(&other) == 0; } \
    bool operator!=(const T& other) const { return compare(&other) != 0; } \
    bool operator<(const T& other) const { return compare(&other) < 0; }   \
    bool operator>(const T& other) const { return compare(&other) > 0; }

class OSTRIK_EXPORT AnonymousIdentityTokenStruct {
public:
    static constexpr unsigned int EncodingId = 321;

    AnonymousIdentityTokenStruct() : m_policyId(nullptr) {}
    AnonymousIdentityTokenStruct(const AnonymousIdentityTokenStruct& other);
    ~AnonymousIdentityTokenStruct() { clear(); }
    AnonymousIdentityTokenStruct& operator=(const AnonymousIdentityTokenStruct& other);

    void clear();
    tagEnumStatusCode set(const AnonymousIdentityTokenStruct& other);
    tagEnumStatusCode get(AnonymousIdentityTokenStruct& other) const { return other.set(*this); }
    tagEnumStatusCode set(const OpcUa_AnonymousIdentityToken& source);
    tagEnumStatusCode get(OpcUa_AnonymousIdentityToken& target) const;
    tagEnumStatusCode getOpcUaExtensionObject(OpcUa_ExtensionObject& target) const;
    int compare(const AnonymousIdentityTokenStruct* other) const;
    OSTRIK_TOKEN_ORDER_OPERATORS(AnonymousIdentityTokenStruct)

    tagEnumStatusCode setPolicyId(const std::string& policyId);
    tagEnumStatusCode setPolicyId(const OpcUa_String& policyId);
    // "PolicyId: " and the policy id.
    std::string toString() const;

    char* m_policyId;
};

class OSTRIK_EXPORT UserNameIdentityTokenStruct {
public:
    static constexpr unsigned int EncodingId = 324;

    UserNameIdentityTokenStruct() : m_userName(nullptr), m_encryptionAlgorithm(nullptr), m_policyId(nullptr) {}
    UserNameIdentityTokenStruct(const UserNameIdentityTokenStruct& other);
    ~UserNameIdentityTokenStruct() { clear(); }
    UserNameIdentityTokenStruct& operator=(const UserNameIdentityTokenStruct& other);

    // Overwrites the password's bytes before they are released.
    void clear();
    tagEnumStatusCode set(const UserNameIdentityTokenStruct& other);
    tagEnumStatusCode get(UserNameIdentityTokenStruct& other) const { return other.set(*this); }
    // Only the password counts; texts that cannot be converted stay absent.
    tagEnumStatusCode set(const OpcUa_UserNameIdentityToken& source);
    tagEnumStatusCode get(OpcUa_UserNameIdentityToken& target) const;
    tagEnumStatusCode getOpcUaExtensionObject(OpcUa_ExtensionObject& target) const;
    // UserName, Password, EncryptionAlgorithm, PolicyId.
    int compare(const UserNameIdentityTokenStruct* other) const;
    OSTRIK_TOKEN_ORDER_OPERATORS(UserNameIdentityTokenStruct)

    tagEnumStatusCode setUserName(const char* userName);
    tagEnumStatusCode setUserName(const OpcUa_String& userName);
    tagEnumStatusCode setPassword(unsigned int length, const unsigned char* bytes);
    tagEnumStatusCode getPassword(unsigned int& length, unsigned char*& bytes) const {
        return m_password.get(length, bytes);
    }
    tagEnumStatusCode setEncryptionAlgorithm(const char* algorithm);
    tagEnumStatusCode setEncryptionAlgorithm(const OpcUa_String& algorithm);
    tagEnumStatusCode setPolicyId(const std::string& policyId);
    tagEnumStatusCode setPolicyId(const OpcUa_String& policyId);
    // "PolicyId: <id> Username: <name>"; the password is never printed.
    std::string toString() const;

    char* m_userName;
    ByteStringStruct m_password;
    char* m_encryptionAlgorithm;
    char* m_policyId;
};

class OSTRIK_EXPORT X509IdentityTokenStruct {
public:
    static constexpr unsigned int EncodingId = 327;

    X509IdentityTokenStruct() : m_policyId(nullptr), m_privateKey(nullptr) {}
    X509IdentityTokenStruct(const X509IdentityTokenStruct& other);
    ~X509IdentityTokenStruct() { clear(); }
    X509IdentityTokenStruct& operator=(const X509IdentityTokenStruct& other);

    void clear();
    // Copies the certificate, the policy id and the private key.
    tagEnumStatusCode set(const X509IdentityTokenStruct& other);
    tagEnumStatusCode get(X509IdentityTokenStruct& other) const { return other.set(*this); }
    // Only the certificate counts; a policy id that cannot be converted stays absent.
    tagEnumStatusCode set(const OpcUa_X509IdentityToken& source);
    // Certificate and policy id; the private key stays behind.
    tagEnumStatusCode get(OpcUa_X509IdentityToken& target) const;
    tagEnumStatusCode getOpcUaExtensionObject(OpcUa_ExtensionObject& target) const;
    // CertificateData, PolicyId, then the private key (none first, by type, by bytes).
    int compare(const X509IdentityTokenStruct* other) const;
    OSTRIK_TOKEN_ORDER_OPERATORS(X509IdentityTokenStruct)

    tagEnumStatusCode setCertificate(unsigned int length, const unsigned char* bytes) {
        return m_certificateData.init(length, bytes);
    }
    tagEnumStatusCode getCertificate(unsigned int& length, unsigned char*& bytes) const {
        return m_certificateData.get(length, bytes);
    }
    tagEnumStatusCode setPolicyId(const std::string& policyId);
    tagEnumStatusCode setPolicyId(const OpcUa_String& policyId);
    /* Replaces the private key with the one read from the PEM file through
     * the stack adapter. On failure the token keeps an empty key record. */
    tagEnumStatusCode loadPrivateKey(const std::string& fileName, const std::string& password);
    const OpcUa_Key* getPrivateKey() const { return m_privateKey; }
    // "PolicyId: " and the policy id.
    std::string toString() const;

    ByteStringStruct m_certificateData;
    char* m_policyId;
    OpcUa_Key* m_privateKey;

private:
    void releasePrivateKey();
};

class OSTRIK_EXPORT IssuedIdentityTokenStruct {
public:
    static constexpr unsigned int EncodingId = 940;

    IssuedIdentityTokenStruct() : m_encryptionAlgorithm(nullptr), m_policyId(nullptr) {}
    IssuedIdentityTokenStruct(const IssuedIdentityTokenStruct& other);
    ~IssuedIdentityTokenStruct() { clear(); }
    IssuedIdentityTokenStruct& operator=(const IssuedIdentityTokenStruct& other);

    void clear();
    tagEnumStatusCode set(const IssuedIdentityTokenStruct& other);
    tagEnumStatusCode get(IssuedIdentityTokenStruct& other) const { return other.set(*this); }
    tagEnumStatusCode set(const OpcUa_IssuedIdentityToken& source);
    tagEnumStatusCode get(OpcUa_IssuedIdentityToken& target) const;
    tagEnumStatusCode getOpcUaExtensionObject(OpcUa_ExtensionObject& target) const;
    // TokenData, EncryptionAlgorithm, PolicyId.
    int compare(const IssuedIdentityTokenStruct* other) const;
    OSTRIK_TOKEN_ORDER_OPERATORS(IssuedIdentityTokenStruct)

    tagEnumStatusCode setData(unsigned int length, const unsigned char* bytes) {
        return m_tokenData.init(length, bytes);
    }
    tagEnumStatusCode getData(unsigned int& length, unsigned char*& bytes) const {
        return m_tokenData.get(length, bytes);
    }
    tagEnumStatusCode setEncryptionAlgorithm(const char* algorithm);
    tagEnumStatusCode setPolicyId(const std::string& policyId);
    tagEnumStatusCode setPolicyId(const OpcUa_String& policyId);
    // "PolicyId: " and the policy id.
    std::string toString() const;

    ByteStringStruct m_tokenData;
    char* m_encryptionAlgorithm;
    char* m_policyId;
};

#endif
