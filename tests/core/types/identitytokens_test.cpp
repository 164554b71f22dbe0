// User identity token records: the holder taken from and wrapped into
// extension objects, its order and typed access, the text forms, the
// configured identity of a client session and the X.509 private key.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/stackadapter/foundationstack.h"
#include "core/types/useridentitytokenstruct.h"
#include "core/types/usertokenpolicystruct.h"
#include "opcua_memory.h"
#include "qx_memory.h"
#include "stack/core/stack_test_support.h"
#include "utils/log_capture.h"
#include "utils/pem_keys.h"
#include "test_status.h"

namespace identitytokens_test {

namespace {

// Shared sample content for passwords, certificates and issued token data. It has no terminating
// zero, so its length of 5 is passed along wherever it is used.
const unsigned char kBytes[] = {9, 8, 7, 6, 5};

// Sets every field to a fixed value except the name. Two tokens from this helper are therefore
// equal when the names match, and otherwise differ in the name alone.
UserNameIdentityTokenStruct UserName(const char* name = "operator") {
    UserNameIdentityTokenStruct token;
    token.setUserName(name);
    token.setPassword(5, kBytes);
    token.setEncryptionAlgorithm("http://www.w3.org/2001/04/xmlenc#rsa-oaep");
    token.setPolicyId(std::string("user"));
    return token;
}

// An extension object holding a fresh stack record of the given type, as a decoder leaves it.
template <typename Record>
Record* Decoded(OpcUa_ExtensionObject& object, OpcUa_EncodeableType& type) {
    // Builds the object by hand, taking the type id, size and initializer from the type passed in,
    // so that a test can also hand over an altered type. The returned record stays owned by the
    // object.
    OpcUa_ExtensionObject_Initialize(&object);
    object.Encoding = OpcUa_ExtensionObjectEncoding_EncodeableObject;
    object.TypeId.NodeId.Identifier.Numeric = type.BinaryEncodingTypeId;
    object.Body.EncodeableObject.Type = &type;
    // The record must come from the stack's own allocator, because clearing the extension object
    // later releases it through the stack.
    Record* record = static_cast<Record*>(OpcUa_Memory_Alloc(type.AllocationSize));
    type.Initialize(record);
    object.Body.EncodeableObject.Object = record;
    return record;
}

class IdentityTokens : public StackTest::Fixture {};

TEST_F(IdentityTokens, RefusedExtensionObjectsAreLoggedAndLeaveTheHolderEmpty) {
    OpcUa_ExtensionObject binary;
    OpcUa_ExtensionObject_Initialize(&binary);
    binary.Encoding = OpcUa_ExtensionObjectEncoding_Binary;
    OpcUa_ExtensionObject untyped;
    Decoded<OpcUa_AnonymousIdentityToken>(untyped, OpcUa_AnonymousIdentityToken_EncodeableType);
    // The type is set aside before the pointer is nulled. Without it the stack could not tell how
    // to release the record, so it is put back before the object is cleared at the end.
    OpcUa_EncodeableType* anonymousType = untyped.Body.EncodeableObject.Type;
    untyped.Body.EncodeableObject.Type = nullptr;
    OpcUa_ExtensionObject readValueId;
    Decoded<OpcUa_ReadValueId>(readValueId, OpcUa_ReadValueId_EncodeableType);
    // A vendor type that reuses the user name token's number in its own namespace.
    OpcUa_EncodeableType foreign = OpcUa_UserNameIdentityToken_EncodeableType;
    char uri[] = "urn:vendor";
    // Only the copied type gets the new namespace; the global type stays as it is. Both the copy
    // and its uri are locals that must outlive the object pointing to them.
    foreign.NamespaceUri = uri;
    OpcUa_ExtensionObject vendor;
    Decoded<OpcUa_UserNameIdentityToken>(vendor, foreign);
    // The log source is compared whole, with the number in parentheses, which tells the refusals
    // apart: 156 for a body that is not decoded, 134 for a missing type, and 127 for a type that
    // is no identity token, whether by number or by namespace.
    struct Case {
        const char* what;
        OpcUa_ExtensionObject* object;
        unsigned int status;
        const char* source;
    } cases[] = {
        {"binary body", &binary, OpcUa_BadIdentityTokenInvalid, "UserIdentityTokenStruct(156)"},
        {"no type", &untyped, OpcUa_BadIdentityTokenInvalid, "UserIdentityTokenStruct(134)"},
        {"ReadValueId", &readValueId, OpcUa_BadExtensibleParameterInvalid, "UserIdentityTokenStruct(127)"},
        {"foreign namespace", &vendor, OpcUa_BadExtensibleParameterInvalid, "UserIdentityTokenStruct(127)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new capture for each row, so exactly one record must come from this row's set() call.
        LogCapture log;
        UserIdentityTokenStruct holder;
        // The holder starts with a user name token, so the checks below show that a refused object
        // also removes what was held before.
        holder.setUserNameIdentityToken(UserName());
        EXPECT_EQ(code(holder.set(*c.object)), c.status);
        // Kind 0 is also the anonymous kind, so the kind alone does not prove that the holder is
        // empty; hasToken() is needed as well.
        EXPECT_EQ(holder.getType(), 0);
        EXPECT_FALSE(holder.hasToken());
        const std::vector<CapturedRecord> records = log.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, NaltoUtil::TraceLevel::Error);
        EXPECT_EQ(records[0].source, c.source);
        EXPECT_EQ(records[0].message, "Invalid extension object for UserIdentityToken provided");
    }
    untyped.Body.EncodeableObject.Type = anonymousType;
    OpcUa_ExtensionObject_Clear(&untyped);
    OpcUa_ExtensionObject_Clear(&readValueId);
    // The altered type differs from the standard one only in its namespace, so the standard type
    // can release the record.
    vendor.Body.EncodeableObject.Type = &OpcUa_UserNameIdentityToken_EncodeableType;
    OpcUa_ExtensionObject_Clear(&vendor);
}

TEST_F(IdentityTokens, EveryKindRoundTripsThroughItsExtensionObject) {
    AnonymousIdentityTokenStruct anonymous;
    anonymous.setPolicyId(std::string("anon"));
    X509IdentityTokenStruct certificate;
    certificate.setCertificate(5, kBytes);
    certificate.setPolicyId(std::string("cert"));
    IssuedIdentityTokenStruct issued;
    issued.setData(5, kBytes);
    issued.setEncryptionAlgorithm("alg");
    issued.setPolicyId(std::string("issued"));
    // The position in the array is the kind number: 0 anonymous, 1 user name, 2 certificate, 3
    // issued. The loop uses it both to look up the expected type id and to check getType() after
    // the way back.
    UserIdentityTokenStruct holders[4];
    holders[0].setAnonymousIdentityToken(anonymous);
    holders[1].setUserNameIdentityToken(UserName());
    holders[2].setX509IdentityToken(certificate);
    holders[3].setIssuedIdentityToken(issued);
    const unsigned int wrappedIds[] = {321, 324, 327, 940};
    for (int kind = 0; kind < 4; ++kind) {
        SCOPED_TRACE(kind);
        OpcUa_ExtensionObject wrapped;
        OpcUa_ExtensionObject_Initialize(&wrapped);
        ASSERT_EQ(code(holders[kind].getOpcUaExtensionObject(wrapped)), OpcUa_Good);
        EXPECT_EQ(wrapped.TypeId.NodeId.Identifier.Numeric, wrappedIds[kind]);
        EXPECT_EQ(wrapped.Encoding, OpcUa_ExtensionObjectEncoding_EncodeableObject);
        UserIdentityTokenStruct back;
        // Reads into a new holder, so that equality can come only from what the extension object
        // carried.
        ASSERT_EQ(code(back.set(wrapped)), OpcUa_Good);
        EXPECT_EQ(back.getType(), kind);
        EXPECT_TRUE(back == holders[kind]);
        OpcUa_ExtensionObject_Clear(&wrapped);
    }
}

TEST_F(IdentityTokens, ADecodedUserNameTokenGivesKindOne) {
    OpcUa_ExtensionObject object;
    OpcUa_UserNameIdentityToken* token =
        Decoded<OpcUa_UserNameIdentityToken>(object, OpcUa_UserNameIdentityToken_EncodeableType);
    // AttachCopy gives the record its own copy of each literal, which clearing the object can
    // free. The const_cast is there only for the parameter type.
    OpcUa_String_AttachCopy(&token->PolicyId, const_cast<char*>("user"));
    OpcUa_String_AttachCopy(&token->UserName, const_cast<char*>("operator"));
    OpcUa_String_AttachCopy(&token->EncryptionAlgorithm, const_cast<char*>("alg"));
    // The password buffer is allocated and filled by hand because the record will own it. Pointing
    // Data at kBytes would make the later clear free static memory.
    token->Password.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(5));
    std::memcpy(token->Password.Data, kBytes, 5);
    token->Password.Length = 5;
    UserIdentityTokenStruct holder;
    ASSERT_EQ(code(holder.set(object)), OpcUa_Good);
    // Clears the source before the holder is looked at: the values read below must be the holder's
    // own copies.
    OpcUa_ExtensionObject_Clear(&object);
    EXPECT_EQ(holder.getType(), 1);
    EXPECT_EQ(holder.getTokenPolicyId(), "user");
    UserNameIdentityTokenStruct out;
    ASSERT_EQ(code(holder.getUserNameIdentityToken(out)), OpcUa_Good);
    EXPECT_STREQ(out.m_userName, "operator");
    EXPECT_STREQ(out.m_encryptionAlgorithm, "alg");
    EXPECT_EQ(out.m_password.getLength(), 5u);
    // Uses the cleared object again for the opposite direction, from the holder back to a stack
    // record.
    ASSERT_EQ(code(holder.get(object)), OpcUa_Good);
    EXPECT_EQ(object.TypeId.NodeId.Identifier.Numeric, 324u);
    const OpcUa_UserNameIdentityToken* again =
        static_cast<const OpcUa_UserNameIdentityToken*>(object.Body.EncodeableObject.Object);
    EXPECT_STREQ(OpcUa_String_GetRawString(&again->UserName), "operator");
    EXPECT_STREQ(OpcUa_String_GetRawString(&again->PolicyId), "user");
    EXPECT_STREQ(OpcUa_String_GetRawString(&again->EncryptionAlgorithm), "alg");
    // The length is asserted first, so that memcmp does not read past a shorter password.
    ASSERT_EQ(again->Password.Length, 5);
    EXPECT_EQ(std::memcmp(again->Password.Data, kBytes, 5), 0);
    OpcUa_ExtensionObject_Clear(&object);
}

TEST_F(IdentityTokens, WrappingNeedsARecordAndAKnownKind) {
    OpcUa_ExtensionObject object;
    OpcUa_ExtensionObject_Initialize(&object);
    // Neither holder has a record, but they fail differently: a known kind without a record is
    // BadInvalidState, while kind 7 is BadInternalError. Copying kind 7 is refused too and leaves
    // the target at kind 0.
    UserIdentityTokenStruct empty;
    EXPECT_EQ(code(empty.get(object)), OpcUa_BadInvalidState);
    EXPECT_EQ(object.Encoding, OpcUa_ExtensionObjectEncoding_None);
    UserIdentityTokenStruct unknown;
    unknown.m_type = 7;
    EXPECT_EQ(code(unknown.get(object)), OpcUa_BadInternalError);
    UserIdentityTokenStruct copy;
    EXPECT_EQ(code(copy.set(unknown)), OpcUa_BadIdentityTokenInvalid);
    EXPECT_EQ(copy.getType(), 0);
    // An unknown kind has no name and no token to print, so only the label remains.
    EXPECT_EQ(unknown.toString(), "Type: ");
    EXPECT_EQ(unknown.getTokenPolicyId(), "");
}

TEST(UserIdentityToken, OrderAndTypedAccess) {
    UserIdentityTokenStruct anonymousEmpty, anonymous, issued;
    AnonymousIdentityTokenStruct token;
    token.setPolicyId(std::string("zzz"));
    anonymous.setAnonymousIdentityToken(token);
    IssuedIdentityTokenStruct issuedToken;
    issued.setIssuedIdentityToken(issuedToken);
    // Policy id "zzz" against an issued token without any would sort the other way if the contents
    // counted; kind 0 against kind 3 decides before they are looked at.
    EXPECT_LT(anonymous.compare(&issued), 0);  // the kind first, whatever the tokens hold
    EXPECT_LT(anonymousEmpty.compare(&anonymous), 0);
    const UserIdentityTokenStruct other;
    EXPECT_EQ(anonymousEmpty.compare(&other), 0);

    UserIdentityTokenStruct user;
    user.setUserNameIdentityToken(UserName());
    X509IdentityTokenStruct untouched;
    untouched.setPolicyId(std::string("keep"));
    // Asking for a token of another kind fails and leaves the out token alone. This differs from
    // the matching kind without a record further down, which answers Good and clears it.
    EXPECT_EQ(code(user.getX509IdentityToken(untouched)), OpcUa_BadInvalidState);
    EXPECT_STREQ(untouched.m_policyId, "keep");
    UserIdentityTokenStruct copy(user);
    EXPECT_TRUE(copy == user);
    // A holder may be given its own token.
    ASSERT_EQ(code(copy.setUserNameIdentityToken(*static_cast<UserNameIdentityTokenStruct*>(copy.m_token))),
              OpcUa_Good);
    EXPECT_TRUE(copy == user);

    // A holder of the kind without a record clears the out token.
    UserIdentityTokenStruct bare;
    bare.m_type = UserIdentityTokenStruct::Certificate;
    EXPECT_EQ(code(bare.getX509IdentityToken(untouched)), OpcUa_Good);
    EXPECT_EQ(untouched.m_policyId, nullptr);
    UserIdentityTokenStruct bareCopy(bare);
    EXPECT_TRUE(bareCopy.hasToken());  // the copy holds an empty record
}

TEST(UserIdentityToken, TextForms) {
    UserIdentityTokenStruct user;
    user.setUserNameIdentityToken(UserName("alice"));
    EXPECT_EQ(user.toString(), "Type: UserName PolicyId: user Username: alice");
    UserIdentityTokenStruct certificate;
    certificate.m_type = UserIdentityTokenStruct::Certificate;
    // Without a record the text ends after the kind and a space. An anonymous token that exists
    // but has no policy id still prints the "PolicyId: " label, as checked next.
    EXPECT_EQ(certificate.toString(), "Type: Certificate ");
    UserIdentityTokenStruct anonymous;
    anonymous.setAnonymousIdentityToken(AnonymousIdentityTokenStruct());
    EXPECT_EQ(anonymous.toString(), "Type: Anonymous PolicyId: ");
    IssuedIdentityTokenStruct issuedToken;
    issuedToken.setPolicyId(std::string("jwt"));
    UserIdentityTokenStruct issued;
    issued.setIssuedIdentityToken(issuedToken);
    EXPECT_EQ(issued.toString(), "Type: Issued PolicyId: jwt");
    // The password never shows.
    EXPECT_EQ(user.toString().find(std::string(reinterpret_cast<const char*>(kBytes), 5)), std::string::npos);
}

TEST(TokenOrders, FieldsInRecordOrder) {
    // The user name decides before the policy id, which comes last.
    UserNameIdentityTokenStruct a = UserName("a"), b = UserName("b");
    // Policy id "z" sorts after the "user" that b has, so a could not come first if the policy id
    // were compared before the name.
    a.setPolicyId(std::string("z"));
    EXPECT_LT(a.compare(&b), 0);
    UserTokenPolicyStruct p1, p2;
    p1.setPolicyId("a");
    p1.m_tokenType = 3;
    p2.setPolicyId("b");
    EXPECT_LT(p1.compare(&p2), 0);  // PolicyId first: the standard's order
}

TEST(UserAuthenticationToken, KindsAndTokenData) {
    UserAuthenticationTokenStruct auth;
    UserNameIdentityTokenStruct out = UserName("keep");
    // Both calls answer OpcUa_Bad but treat the out token differently. When the kind does not
    // match, it stays untouched; when the kind matches but there is no token data, it is cleared.
    // A caller cannot tell the two apart by the status.
    EXPECT_EQ(code(auth.getUsernameToken_API(out)), OpcUa_Bad);  // anonymous: left alone
    EXPECT_STREQ(out.m_userName, "keep");
    auth.m_type = UserIdentityTokenStruct::UserName;
    EXPECT_EQ(code(auth.getUsernameToken_API(out)), OpcUa_Bad);  // no token data: cleared
    EXPECT_EQ(out.m_userName, nullptr);

    ASSERT_EQ(code(auth.setUsernameToken_API(UserName("bob"))), OpcUa_Good);
    ASSERT_EQ(code(auth.getUsernameToken_API(out)), OpcUa_Good);
    EXPECT_TRUE(out == UserName("bob"));
    // Policy id and security policy belong to the authentication record and not to its token data,
    // so the copy has to carry them separately.
    auth.setPolicyId(std::string("user"));
    auth.setSecurityPolicyUri("http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256");
    UserAuthenticationTokenStruct copy;
    ASSERT_EQ(code(copy.set(auth)), OpcUa_Good);
    EXPECT_EQ(copy.getSecurityPolicyUri(), auth.getSecurityPolicyUri());
    ASSERT_EQ(code(copy.getUsernameToken_API(out)), OpcUa_Good);
    EXPECT_TRUE(out == UserName("bob"));
    // A token of the record's own is copied before the old one goes.
    ASSERT_EQ(code(copy.setUsernameToken_API(*static_cast<UserNameIdentityTokenStruct*>(copy.m_tokenData))),
              OpcUa_Good);
    ASSERT_EQ(code(copy.getUsernameToken_API(out)), OpcUa_Good);
    EXPECT_TRUE(out == UserName("bob"));

    IssuedIdentityTokenStruct issued;
    issued.setData(5, kBytes);
    // Changes the kind of a record that already holds a user name token: the kind becomes 3 and
    // the user name getter refuses from then on.
    ASSERT_EQ(code(auth.setIssuedToken_API(issued)), OpcUa_Good);
    EXPECT_EQ(auth.m_type, 3);
    EXPECT_EQ(code(auth.getUsernameToken_API(out)), OpcUa_Bad);
    // Going back to anonymous removes the token data but keeps the security policy set earlier, as
    // the last check shows.
    ASSERT_EQ(code(auth.setAnonymousToken_API()), OpcUa_Good);
    EXPECT_EQ(auth.m_type, 0);
    EXPECT_EQ(auth.m_tokenData, nullptr);
    EXPECT_EQ(auth.getSecurityPolicyUri(), "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256");
}

// The user name and certificate setters answer the copy's status.
int g_allocationsLeft = -1;
void* Allocate(size_t size) {
    if (g_allocationsLeft == 0) return nullptr;
    if (g_allocationsLeft > 0) --g_allocationsLeft;
    return malloc(size);
}
// Reallocations are not counted, so the limit applies to new allocations only.
void* Reallocate(void* p, size_t size) { return realloc(p, size); }

TEST(UserAuthenticationToken, FailedCopiesAreReported) {
    // Puts the counting functions behind the memory system; while the limit is -1 they behave like
    // plain malloc, realloc and free.
    ASSERT_EQ(QxInitializeMemorySystem(Allocate, Reallocate, free), 0u);
    {
        // Everything allocated through these functions lives in this inner block, so it is freed
        // before the memory system is shut down below.
        const UserNameIdentityTokenStruct user = UserName("carol");
        X509IdentityTokenStruct certificate;
        certificate.setCertificate(5, kBytes);
        certificate.setPolicyId(std::string("cert"));
        UserAuthenticationTokenStruct auth;
        int failures = 0, successes = 0;
        // Copies first into a temporary, then into the token record: fail the last text.
        for (int left = 0; left < 12; ++left) {
            // Repeats the same call with 0 to 11 allocations allowed, so that the failure moves
            // one step further each time until the call gets through. The limit covers only the
            // setter and is lifted at once, as the getter and the checks below allocate too.
            g_allocationsLeft = left;
            const tagEnumStatusCode status = auth.setUsernameToken_API(user);
            g_allocationsLeft = -1;
            UserNameIdentityTokenStruct out;
            if (code(status) == OpcUa_Good) {
                ASSERT_EQ(code(auth.getUsernameToken_API(out)), OpcUa_Good);
                EXPECT_TRUE(out == user) << left;  // Good means the whole token is there
                ++successes;
            } else {
                // A copy that ran out of memory must say so. Reporting Good with a part of the
                // token missing would be caught by the comparison in the other branch.
                EXPECT_EQ(code(status), OpcUa_BadOutOfMemory) << left;
                ++failures;
            }
        }
        // The same for the certificate token, with limits from 0 to 7. The record still holds the
        // user name token from the last successful call, so the first success here also changes
        // the kind.
        for (int left = 0; left < 8; ++left) {
            g_allocationsLeft = left;
            const tagEnumStatusCode status = auth.setX509Token_API(certificate);
            g_allocationsLeft = -1;
            X509IdentityTokenStruct out;
            if (code(status) == OpcUa_Good) {
                ASSERT_EQ(code(auth.getX509Token_API(out)), OpcUa_Good);
                EXPECT_TRUE(out == certificate) << left;
                ++successes;
            } else {
                EXPECT_EQ(code(status), OpcUa_BadOutOfMemory) << left;
                ++failures;
            }
        }
        // Of the 20 runs at least 9 must fail and at least 3 must succeed. This guards against
        // limits that no longer reach both outcomes, in which case the loops would prove little.
        EXPECT_GT(failures, 8);
        EXPECT_GT(successes, 2);
    }
    QxUninitializeMemorySystem();
}

class X509Keys : public StackTest::Fixture {
protected:
    void SetUp() override {
        // Loading a private key depends on the configured PKI type; with None it is refused, as
        // the end of the test shows.
        FoundationStack::instance()->m_pkiConfig.PkiType = OpcUa_P_PKI_Type_OpenSSL;
        ASSERT_TRUE(m_first.valid() && m_second.valid());
    }
    // Drops the shared instance pointer, so that the PKI type written to that instance is not
    // picked up through it afterwards.
    void TearDown() override { FoundationStack::m_instance = nullptr; }

    // Two separate keys, so that a second load can be seen to replace the first; the directory
    // takes their PEM files.
    PemKey m_first, m_second;
    TempDir m_dir;
};

// Returns an empty vector both when there is no key record and when the record holds no data. A
// test that must tell these apart has to look at getPrivateKey() itself.
std::vector<unsigned char> KeyBytes(const X509IdentityTokenStruct& token) {
    const OpcUa_Key* key = token.getPrivateKey();
    if (key == nullptr || key->Key.Data == nullptr) return {};
    return std::vector<unsigned char>(key->Key.Data, key->Key.Data + key->Key.Length);
}

TEST_F(X509Keys, LoadReplacesTheKeyWhichNeverLeavesTheCore) {
    X509IdentityTokenStruct token;
    token.setCertificate(5, kBytes);
    token.setPolicyId(std::string("cert"));
    // Copied before any key is loaded, as the reference for a token that has everything but the
    // key.
    const X509IdentityTokenStruct withoutKey(token);
    // The first file is protected with a password and the second is not, so both ways of loading
    // are covered while the second key takes the place of the first.
    ASSERT_EQ(code(token.loadPrivateKey(m_first.write(m_dir, "first.pem", "pw1"), "pw1")), OpcUa_Good);
    EXPECT_EQ(KeyBytes(token), m_first.der());
    EXPECT_EQ(token.getPrivateKey()->Type, OpcUa_Crypto_KeyType_Rsa_Private);
    ASSERT_EQ(code(token.loadPrivateKey(m_second.write(m_dir, "second.pem"), "")), OpcUa_Good);
    EXPECT_EQ(KeyBytes(token), m_second.der());

    EXPECT_LT(withoutKey.compare(&token), 0);  // without a key first
    X509IdentityTokenStruct copy(token);
    EXPECT_TRUE(copy == token);
    EXPECT_EQ(KeyBytes(copy), m_second.der());
    // Equal content at different addresses: each token owns its key, and destroying or reloading
    // one leaves the other alone.
    EXPECT_NE(copy.getPrivateKey(), token.getPrivateKey());

    // Neither the stack's token nor its wrapping nor the text carries the key.
    OpcUa_ExtensionObject wrapped;
    OpcUa_ExtensionObject_Initialize(&wrapped);
    ASSERT_EQ(code(token.getOpcUaExtensionObject(wrapped)), OpcUa_Good);
    X509IdentityTokenStruct back;
    // Goes through the stack's record and back. The result has no key and equals the token copied
    // before loading, so the key is the only thing lost on the way.
    ASSERT_EQ(code(back.set(*static_cast<const OpcUa_X509IdentityToken*>(wrapped.Body.EncodeableObject.Object))),
              OpcUa_Good);
    EXPECT_EQ(back.getPrivateKey(), nullptr);
    EXPECT_TRUE(back == withoutKey);
    OpcUa_ExtensionObject_Clear(&wrapped);
    EXPECT_EQ(token.toString(), "PolicyId: cert");

    // A failed load keeps an empty key record and the rest of the token.
    LogCapture log;
    // The earlier key does not survive a failed load: the key record stays but has type 0 and no
    // bytes, while the policy id is still there.
    EXPECT_EQ(code(token.loadPrivateKey(m_dir.file("missing.pem"), "")), OpcUa_BadInvalidArgument);
    ASSERT_NE(token.getPrivateKey(), nullptr);
    EXPECT_EQ(token.getPrivateKey()->Type, 0u);
    EXPECT_TRUE(KeyBytes(token).empty());
    EXPECT_STREQ(token.m_policyId, "cert");
    bool logged = false;
    // Looks through all records instead of expecting a fixed number, since only the presence of
    // this message matters. Its text must give the path as well as the reason.
    for (const CapturedRecord& r : log.records())
        logged |=
            r.message == "Failed to load private key: '" + m_dir.file("missing.pem") +
                             "', error: BadInvalidArgument (No such file or directory)";
    EXPECT_TRUE(logged);

    // The file is written again, this time without a password, so the refusal comes from the PKI
    // type and not from a missing or protected file.
    FoundationStack::instance()->m_pkiConfig.PkiType = OpcUa_P_PKI_Type_None;
    EXPECT_EQ(code(token.loadPrivateKey(m_first.write(m_dir, "first.pem"), "")), OpcUa_BadNotSupported);
}

}  // namespace

}  // namespace identitytokens_test
