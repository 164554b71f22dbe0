// The C records of the identity token functions and of the time zone have the core's layout.
#include <gtest/gtest.h>

#include <cstddef>

#include "capi/include/ostrikua/types.h"
#include "core/types/timezonestruct.h"
#include "core/types/useridentitytokenstruct.h"
#include "opcua_crypto.h"

namespace tokens_layout_test {

// Both macros expand to static_asserts, so a mismatch stops the build and no test has to run. The
// stringised cType and field names make up the message, which tells which record drifted. The last
// semicolon is left to the place of use.
#define TOKENS_SAME_RECORD(cType, coreType)                                    \
    static_assert(sizeof(cType) == sizeof(coreType), #cType " size");          \
    static_assert(alignof(cType) == alignof(coreType), #cType " alignment")
// Offset and size are both needed: a field that became narrower could keep its offset when padding
// fills the gap. The field types themselves are not compared, so a change from signed to unsigned
// of the same width would pass.
#define TOKENS_SAME_FIELD(cType, coreType, cField, coreField)                                      \
    static_assert(offsetof(cType, cField) == offsetof(coreType, coreField), #cType "." #cField);  \
    static_assert(sizeof(cType::cField) == sizeof(coreType::coreField), #cType "." #cField " size")

// Equal total size catches a member added at the end, which checks of the fields before it would
// not notice.
TOKENS_SAME_RECORD(QxTimeZone, TimeZoneStruct);
TOKENS_SAME_FIELD(QxTimeZone, TimeZoneStruct, offset, m_offset);
TOKENS_SAME_FIELD(QxTimeZone, TimeZoneStruct, daylightSavingInOffset, m_daylightSavingInOffset);

// The key holds a byte string by value, and the check of that field compares only its place and
// width. The nested record is therefore checked member by member as well.
TOKENS_SAME_RECORD(QxKey, OpcUa_Key);
TOKENS_SAME_FIELD(QxKey, OpcUa_Key, type, Type);
TOKENS_SAME_FIELD(QxKey, OpcUa_Key, key, Key);
TOKENS_SAME_RECORD(QxKeyBytes, OpcUa_ByteString);
TOKENS_SAME_FIELD(QxKeyBytes, OpcUa_ByteString, length, Length);
TOKENS_SAME_FIELD(QxKeyBytes, OpcUa_ByteString, data, Data);
// For the function pointer only position and size are compared; its signature has to be kept in
// step by hand.
TOKENS_SAME_FIELD(QxKey, OpcUa_Key, releaseKey, fpClearHandle);

TOKENS_SAME_RECORD(QxByteString, ByteStringStruct);
TOKENS_SAME_FIELD(QxByteString, ByteStringStruct, length, m_length);
TOKENS_SAME_FIELD(QxByteString, ByteStringStruct, data, m_pData);

TOKENS_SAME_RECORD(QxAnonymousIdentityToken, AnonymousIdentityTokenStruct);
TOKENS_SAME_FIELD(QxAnonymousIdentityToken, AnonymousIdentityTokenStruct, policyId, m_policyId);
// Fields may be listed in any order here, because each assertion compares offsets on its own. A
// field added to either record needs its own line.
TOKENS_SAME_RECORD(QxUserNameIdentityToken, UserNameIdentityTokenStruct);
TOKENS_SAME_FIELD(QxUserNameIdentityToken, UserNameIdentityTokenStruct, userName, m_userName);
TOKENS_SAME_FIELD(QxUserNameIdentityToken, UserNameIdentityTokenStruct, password, m_password);
TOKENS_SAME_FIELD(QxUserNameIdentityToken, UserNameIdentityTokenStruct, encryptionAlgorithm, m_encryptionAlgorithm);
TOKENS_SAME_FIELD(QxUserNameIdentityToken, UserNameIdentityTokenStruct, policyId, m_policyId);
TOKENS_SAME_RECORD(QxX509IdentityToken, X509IdentityTokenStruct);
TOKENS_SAME_FIELD(QxX509IdentityToken, X509IdentityTokenStruct, certificateData, m_certificateData);
TOKENS_SAME_FIELD(QxX509IdentityToken, X509IdentityTokenStruct, policyId, m_policyId);
TOKENS_SAME_FIELD(QxX509IdentityToken, X509IdentityTokenStruct, privateKey, m_privateKey);
TOKENS_SAME_RECORD(QxIssuedIdentityToken, IssuedIdentityTokenStruct);
TOKENS_SAME_FIELD(QxIssuedIdentityToken, IssuedIdentityTokenStruct, tokenData, m_tokenData);
TOKENS_SAME_FIELD(QxIssuedIdentityToken, IssuedIdentityTokenStruct, encryptionAlgorithm, m_encryptionAlgorithm);
TOKENS_SAME_FIELD(QxIssuedIdentityToken, IssuedIdentityTokenStruct, policyId, m_policyId);
// kind and token are checked separately: a shifted kind would make a reader pick the wrong form of
// token.
TOKENS_SAME_RECORD(QxUserIdentityToken, UserIdentityTokenStruct);
TOKENS_SAME_FIELD(QxUserIdentityToken, UserIdentityTokenStruct, kind, m_type);
TOKENS_SAME_FIELD(QxUserIdentityToken, UserIdentityTokenStruct, token, m_token);
// This record is separate from the identity token above and has more members, so agreement of the
// one says nothing about the other.
TOKENS_SAME_RECORD(QxUserAuthenticationToken, UserAuthenticationTokenStruct);
TOKENS_SAME_FIELD(QxUserAuthenticationToken, UserAuthenticationTokenStruct, kind, m_type);
TOKENS_SAME_FIELD(QxUserAuthenticationToken, UserAuthenticationTokenStruct, policyId, m_policyId);
TOKENS_SAME_FIELD(QxUserAuthenticationToken, UserAuthenticationTokenStruct, securityPolicyUri, m_securityPolicyUri);
TOKENS_SAME_FIELD(QxUserAuthenticationToken, UserAuthenticationTokenStruct, issuedTokenType, m_issuedTokenType);
TOKENS_SAME_FIELD(QxUserAuthenticationToken, UserAuthenticationTokenStruct, issuerEndpointUrl, m_issuerEndpointUrl);
TOKENS_SAME_FIELD(QxUserAuthenticationToken, UserAuthenticationTokenStruct, tokenData, m_tokenData);

}  // namespace tokens_layout_test
