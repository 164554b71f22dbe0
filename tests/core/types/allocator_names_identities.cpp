/* The conversions of browse names, relative paths, index ranges, the
 * application and diagnostics records and the identity tokens, run by the
 * allocator separation test under its counting allocators. */
#include <gtest/gtest.h>

#include <cstring>

#include "core/client/clientsessionnodecache.h"
#include "core/types/applicationdescriptionstruct.h"
#include "core/types/diagnosticsdatatypestructs.h"
#include "core/types/numericrangestruct.h"
#include "core/types/relativepathstruct.h"
#include "core/types/structhelpers.h"
#include "core/types/textlist.h"
#include "core/types/useridentitytokenstruct.h"
#include "opcua_memory.h"
#include "qx_memory.h"
#include "test_status.h"

namespace {

}  // namespace

// Sends each record through a round trip: a core record is filled, written to its stack form, read
// back into a second core record and compared, and then the stack form is cleared. One extension
// object, wrapped, carries the records in turn, so it must be cleared before each reuse. Later
// parts build on earlier ones: the endpoint's server description goes into the session record, and
// the certificate bytes also serve as password and key data. Locals release their blocks on
// return, and only then does the calling test check that both ledgers are empty. A failing ASSERT
// returns from this function only, so the caller still runs its checks.
void ExerciseNamesRangesAndIdentities() {
    ClientSessionNodeCache cache;
    NodeIdStruct hasChild;
    hasChild.setString_API(2, "HasChild");
    // The parser looks up names in angle brackets here, so the type must be registered before the
    // first parse. The path gives HasChild no namespace prefix, which matches index 0.
    cache.addReferenceType(QualifiedNameStruct("HasChild", 0), hasChild);
    RelativePathStruct path;
    // Three elements with different reference forms: a slash for hierarchical references, a named
    // type whose # excludes subtypes, and a dot for aggregates.
    ASSERT_EQ(code(RelativePathStruct::parse("/2:Objects<#HasChild>3:Motor.Speed", path, &cache)), OpcUa_Good);
    OpcUa_ExtensionObject wrapped;
    OpcUa_ExtensionObject_Initialize(&wrapped);
    ASSERT_EQ(code(path.getOpcUaExtensionObject(wrapped)), OpcUa_Good);
    RelativePathStruct pathBack;
    // The cast checks no type; it relies on the preceding call having succeeded and stored a
    // relative path.
    ASSERT_EQ(code(pathBack.set(*static_cast<const OpcUa_RelativePath*>(wrapped.Body.EncodeableObject.Object))),
              OpcUa_Good);
    EXPECT_TRUE(pathBack == path);
    OpcUa_ExtensionObject_Clear(&wrapped);
    RelativePathStruct failed;
    // The unknown type follows two valid elements, so this covers a parse that fails partway
    // through a path.
    EXPECT_EQ(code(RelativePathStruct::parse("/a/b<Unknown>c", failed, &cache)), OpcUa_BadNoMatch);

    NumericRangeStruct range("1:3,2");
    // Adds a third dimension to the two parsed ones, so the text has to carry 1:3, 2 and 7:9.
    range.addRange(7, 9);
    OpcUa_String text;
    OpcUa_String_Initialize(&text);
    ASSERT_EQ(code(range.get(text)), OpcUa_Good);
    NumericRangeStruct rangeBack;
    ASSERT_EQ(code(rangeBack.set(text)), OpcUa_Good);
    EXPECT_TRUE(rangeBack == range);
    OpcUa_String_Clear(&text);

    EndpointDescriptionStruct endpoint;
    endpoint.setEndpointUrl("opc.tcp://127.0.0.1:4840");
    endpoint.m_server.setApplicationUri("urn:app");
    // The null entry counts towards the length of 2, so the conversions also meet an absent
    // string.
    const char* urls[] = {"opc.tcp://127.0.0.1:4840", nullptr};
    endpoint.m_server.setDiscoveryUrls(2, urls);
    const unsigned char certificate[] = {1, 2, 3};
    endpoint.setServerCertificate(3, certificate);
    UserTokenPolicyStruct policy;
    policy.setPolicyId("user");
    policy.m_tokenType = 1;
    endpoint.addUserIdentityToken(policy);
    endpoint.addUserIdentityToken(policy);
    ASSERT_EQ(code(endpoint.getOpcUaExtensionObject(wrapped, {})), OpcUa_Good);
    EndpointDescriptionStruct endpointBack;
    ASSERT_EQ(
        code(endpointBack.set(*static_cast<const OpcUa_EndpointDescription*>(wrapped.Body.EncodeableObject.Object))),
        OpcUa_Good);
    EXPECT_TRUE(endpointBack == endpoint);
    OpcUa_ExtensionObject_Clear(&wrapped);
    unsigned int count = 0;
    char** copies = nullptr;
    ASSERT_EQ(code(endpoint.m_server.getDiscoveryUrls(count, copies)), OpcUa_Good);
    // The caller owns both the strings and the array. The strings go first, because their pointers
    // are lost once the array is freed.
    for (unsigned int i = 0; i < count; ++i) QxFreeMemory(copies[i]);
    QxFreeMemory(copies);

    SessionDiagnosticsDataTypeStruct session;
    session.m_sessionId.setString_API(1, "s");
    session.m_clientDescription = endpoint.m_server;
    const char* locales[] = {"de", "en"};
    TextList::Copy(session.m_noOfLocaleIds, session.m_localeIds, 2, locales);
    SessionSecurityDiagnosticsDataTypeStruct security;
    security.m_sessionId.setString_API(1, "s");
    StructHelpers::CopyString(security.m_encoding, "UA Binary");
    security.m_clientCertificate.init(3, certificate);
    ASSERT_EQ(code(session.getOpcUaExtensionObject(wrapped, {})), OpcUa_Good);
    SessionDiagnosticsDataTypeStruct sessionBack;
    ASSERT_EQ(code(sessionBack.set(
                  *static_cast<const OpcUa_SessionDiagnosticsDataType*>(wrapped.Body.EncodeableObject.Object))),
              OpcUa_Good);
    EXPECT_TRUE(sessionBack == session);
    OpcUa_ExtensionObject_Clear(&wrapped);
    ASSERT_EQ(code(security.getOpcUaExtensionObject(wrapped)), OpcUa_Good);
    SessionSecurityDiagnosticsDataTypeStruct securityBack;
    ASSERT_EQ(code(securityBack.set(
                  *static_cast<const OpcUa_SessionSecurityDiagnosticsDataType*>(wrapped.Body.EncodeableObject.Object))),
              OpcUa_Good);
    EXPECT_TRUE(securityBack == security);
    OpcUa_ExtensionObject_Clear(&wrapped);

    UserNameIdentityTokenStruct user;
    user.setUserName("operator");
    user.setPassword(3, certificate);
    user.setPolicyId(std::string("user"));
    UserIdentityTokenStruct holder;
    holder.setUserNameIdentityToken(user);
    ASSERT_EQ(code(holder.get(wrapped)), OpcUa_Good);
    UserIdentityTokenStruct holderBack;
    // The holder takes the whole extension object, not the body inside it, so no cast to a
    // particular token type is needed.
    ASSERT_EQ(code(holderBack.set(wrapped)), OpcUa_Good);
    EXPECT_TRUE(holderBack == holder);
    OpcUa_ExtensionObject_Clear(&wrapped);

    // A private key record of the core holds key bytes of the stack.
    X509IdentityTokenStruct x509;
    x509.setCertificate(3, certificate);
    // Ownership is mixed: this outer block comes from the installed allocator, Key.Data from the
    // stack's. Swapping either would make its release a crossing.
    x509.m_privateKey = static_cast<OpcUa_Key*>(QxAllocateMemoryInitialized(sizeof(OpcUa_Key)));
    OpcUa_Key_Initialize(x509.m_privateKey);
    x509.m_privateKey->Type = OpcUa_Crypto_KeyType_Rsa_Private;
    x509.m_privateKey->Key.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(3));
    std::memcpy(x509.m_privateKey->Key.Data, certificate, 3);
    x509.m_privateKey->Key.Length = 3;
    UserAuthenticationTokenStruct auth;
    ASSERT_EQ(code(auth.setX509Token_API(x509)), OpcUa_Good);
    UserAuthenticationTokenStruct authCopy;
    // The key passes from x509 through auth and authCopy to x509Back, so the final comparison
    // covers setting, copying and reading out.
    ASSERT_EQ(code(authCopy.set(auth)), OpcUa_Good);
    X509IdentityTokenStruct x509Back;
    ASSERT_EQ(code(authCopy.getX509Token_API(x509Back)), OpcUa_Good);
    EXPECT_TRUE(x509Back == x509);
}
