// The identity token functions: record functions and their null answers, text and byte accessors, the kind
// switches of both holders, copies that run out of memory at any allocation, and the private key load.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "capi/QxIdentityTokenApi.h"
#include "capi/nth_allocation.h"
#include "core/stackadapter/foundationstack.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "test_status.h"
#include "utils/log_capture.h"
#include "utils/temp_dir.h"

namespace identitytoken_functions_test {

namespace {

// In OPC UA the top bit of a status marks it as bad. The answers are compared as plain unsigned
// numbers, so a test pins the exact code and not just success or failure.
constexpr unsigned int Good = 0;
constexpr unsigned int Bad = 0x80000000u;
constexpr unsigned int BadInternalError = 0x80020000u;
constexpr unsigned int BadOutOfMemory = 0x80030000u;
constexpr unsigned int BadIdentityTokenInvalid = 0x80200000u;
constexpr unsigned int BadInvalidArgument = 0x80AB0000u;

// One payload serves as password, certificate and issued data. The callers pass its length as a
// literal 5, so a change of size here must be carried to them and to the memcmp below.
const unsigned char kBytes[] = {9, 8, 7, 6, 5};

using NthAllocation::failAfter;

// The derived name gives these tests a suite of their own while they keep the fixture's allocation
// counting. EveryFailure is reached through it as well.
class Tokens : public NthAllocation::Fixture {};

// Takes ownership of a text handed out by a getter: it is copied first and released afterwards. A
// null becomes "<null>", so a test that expects an empty text fails on a missing one, and
// std::string is never built from a null pointer.
std::string Take(char* text) {
    std::string copy = text != nullptr ? text : "<null>";
    QxFreeMemory(text);
    return copy;
}

// The ASSERT macros return from the enclosing function, which is why the fillers return void. A
// failed step ends the filler but not the test that called it. Only the name varies, so two
// records filled with different names differ in that part alone.
void FillUserName(UserNameIdentityTokenStruct& token, const char* name = "operator") {
    ASSERT_EQ(QxUserNameIdentityTokenSetUserName(&token, name), Good);
    ASSERT_EQ(code(token.setPassword(5, kBytes)), OpcUa_Good);
    ASSERT_EQ(QxUserNameIdentityTokenSetEncryptionAlgorithm(&token, "http://www.w3.org/2001/04/xmlenc#rsa-oaep"), Good);
    ASSERT_EQ(QxUserNameIdentityTokenSetPolicyId(&token, "user"), Good);
}
void FillX509(X509IdentityTokenStruct& token) {
    ASSERT_EQ(QxBX509IdentityTokenSetCertificate(&token, 5, kBytes), Good);
    ASSERT_EQ(QxX509IdentityTokenSetPolicyId(&token, "cert"), Good);
}
void FillIssued(IssuedIdentityTokenStruct& token) {
    ASSERT_EQ(QxBIssuedIdentityTokenSetData(&token, 5, kBytes), Good);
    ASSERT_EQ(QxBIssuedIdentityTokenSetEncryptionAlgorithm(&token, "alg"), Good);
    ASSERT_EQ(QxIssuedIdentityTokenSetPolicyId(&token, "issued"), Good);
}

// A private key record with bytes, as a load leaves it.
void GiveKey(X509IdentityTokenStruct& token, unsigned char first) {
    // The record comes zeroed from the Qx allocator and its bytes from the stack's allocator. Both
    // pass to the token with the last assignment, so nothing is freed here. That assignment
    // overwrites the pointer, so the token must not hold a key yet.
    OpcUa_Key* key = static_cast<OpcUa_Key*>(QxAllocateMemoryInitialized(sizeof(OpcUa_Key)));
    ASSERT_NE(key, nullptr);
    OpcUa_Key_Initialize(key);
    key->Type = OpcUa_Crypto_KeyType_Rsa_Private;
    key->Key.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(3));
    key->Key.Data[0] = first;
    key->Key.Data[1] = 2;
    key->Key.Data[2] = 3;
    key->Key.Length = 3;
    token.m_privateKey = key;
}

// One token record type's functions over type-erased records, with a filler.
struct TokenType {
    // Shown by SCOPED_TRACE, since the loops run the same checks for each type and a failure would
    // not tell which one it was.
    const char* name;
    // Uses new, so the constructor runs. Such a record must go back through destroy and not
    // through QxFreeMemory.
    std::function<void*()> make;
    std::function<void(void*)> destroy;
    std::function<void(void*)> fill;
    std::function<unsigned int(void*)> clear;
    std::function<unsigned int(void*, const void*)> set;
    std::function<int32_t(const void*, const void*)> compare;
    // Allocates the new record itself and hands it out through the second argument. Its release
    // takes two steps, clear for the contents and then QxFreeMemory for the record, unlike a
    // record from make.
    std::function<unsigned int(const void*, void**)> copy;
    // The expected answers to a null argument, kept per type because they differ:
    // UserAuthenticationToken accepts a null Clear with Good and refuses the other two with
    // BadInvalidArgument, while the rest answer BadInternalError throughout.
    unsigned int clearNull, setNull, copyNull;
};

// Pastes the type name into the struct and function names: AnonymousIdentityToken yields
// AnonymousIdentityTokenStruct and QxAnonymousIdentityTokenClear. A Filler lambda may hold commas
// only inside parentheses. The preprocessor does not respect braces, so a declaration such as "int
// a, b;" in it would split the argument.
#define TOKENS_TEST_TYPE(Name, Filler, ClearNull, SetNull, CopyNull)                                           \
    TokenType {                                                                                               \
        #Name, [] { return static_cast<void*>(new Name##Struct()); },                                         \
            [](void* r) { delete static_cast<Name##Struct*>(r); }, Filler,                                    \
            [](void* r) { return Qx##Name##Clear(static_cast<Name##Struct*>(r)); },                           \
            [](void* t, const void* s) {                                                                      \
                return Qx##Name##Set(static_cast<Name##Struct*>(t), static_cast<const Name##Struct*>(s));     \
            },                                                                                                \
            [](const void* a, const void* b) {                                                                \
                return Qx##Name##Compare(static_cast<const Name##Struct*>(a), static_cast<const Name##Struct*>(b)); \
            },                                                                                                \
            [](const void* s, void** out) {                                                                   \
                return Qx##Name##Copy(static_cast<const Name##Struct*>(s), reinterpret_cast<Name##Struct**>(out)); \
            },                                                                                                \
            ClearNull, SetNull, CopyNull                                                                      \
    }

// Built on first use and then shared by the tests. A record type added here is picked up by the
// null, round trip and failed allocation tests without further code.
const std::vector<TokenType>& Types() {
    static const std::vector<TokenType> types = {
        TOKENS_TEST_TYPE(AnonymousIdentityToken,
                         [](void* r) {
                             ASSERT_EQ(QxAnonymousIdentityTokenSetPolicyId(static_cast<AnonymousIdentityTokenStruct*>(r),
                                                                           "anonymous"),
                                       Good);
                         },
                         BadInternalError, BadInternalError, BadInternalError),
        TOKENS_TEST_TYPE(UserNameIdentityToken,
                         [](void* r) { FillUserName(*static_cast<UserNameIdentityTokenStruct*>(r)); },
                         BadInternalError, BadInternalError, BadInternalError),
        TOKENS_TEST_TYPE(X509IdentityToken,
                         [](void* r) {
                             FillX509(*static_cast<X509IdentityTokenStruct*>(r));
                             // With a key in place, the round trip and the failing allocations
                             // also cover the key record and its bytes, not just the certificate
                             // and the policy id.
                             GiveKey(*static_cast<X509IdentityTokenStruct*>(r), 1);
                         },
                         BadInternalError, BadInternalError, BadInternalError),
        TOKENS_TEST_TYPE(IssuedIdentityToken, [](void* r) { FillIssued(*static_cast<IssuedIdentityTokenStruct*>(r)); },
                         BadInternalError, BadInternalError, BadInternalError),
        TOKENS_TEST_TYPE(UserIdentityToken,
                         [](void* r) {
                             // The user token is a local that dies with this lambda. The holder
                             // must therefore have made its own copy, or the later comparisons
                             // would read a destroyed record.
                             UserNameIdentityTokenStruct user;
                             FillUserName(user);
                             ASSERT_EQ(QxUserIdentityTokenSetUserNameIdentityToken(
                                           static_cast<UserIdentityTokenStruct*>(r), &user),
                                       Good);
                         },
                         BadInternalError, BadInternalError, BadInternalError),
        TOKENS_TEST_TYPE(UserAuthenticationToken,
                         [](void* r) {
                             UserAuthenticationTokenStruct* token = static_cast<UserAuthenticationTokenStruct*>(r);
                             X509IdentityTokenStruct certificate;
                             FillX509(certificate);
                             GiveKey(certificate, 4);
                             // The kind switches answer twice: the return value tells whether the
                             // call could report at all, and status carries the outcome. Starting
                             // from 1, which is not Good, exposes a switch that leaves status
                             // unwritten.
                             unsigned int status = 1;
                             ASSERT_EQ(QxBUserAuthenticationTokenSetX509Token(token, &certificate, &status), 0u);
                             ASSERT_EQ(status, Good);
                             ASSERT_EQ(QxBUserAuthenticationTokenSetPolicyId(token, "policy"), Good);
                             ASSERT_EQ(QxBUserAuthenticationTokenSetSecurityPolicyUri(token, "uri"), Good);
                         },
                         Good, BadInvalidArgument, BadInvalidArgument),
    };
    return types;
}
#undef TOKENS_TEST_TYPE

}  // namespace

TEST_F(Tokens, NullArgumentsGetTheirAnswersAndChangeNothing) {
    for (const TokenType& type : Types()) {
        SCOPED_TRACE(type.name);
        void* record = type.make();
        type.fill(record);
        // Filled exactly like record, this twin stands in for the state before the calls.
        // Comparing the two afterwards shows whether a refused call changed anything.
        void* reference = type.make();
        type.fill(reference);
        EXPECT_EQ(type.clear(nullptr), type.clearNull);
        EXPECT_EQ(type.set(nullptr, record), type.setNull);
        EXPECT_EQ(type.set(record, nullptr), type.setNull);
        EXPECT_EQ(type.compare(record, reference), 0);
        // A null on either side gives -1, so the answer does not turn around when the arguments
        // are swapped. It signals a missing argument and must not be read as an order.
        EXPECT_EQ(type.compare(nullptr, record), -1);
        EXPECT_EQ(type.compare(record, nullptr), -1);
        EXPECT_EQ(type.compare(record, record), 0);
        // Setting a record from itself must keep its contents. A Set that cleared the target
        // before reading the source would lose them, and the next comparison would show it.
        EXPECT_EQ(type.set(record, record), Good);
        EXPECT_EQ(type.compare(record, reference), 0);
        // Starts on a real record rather than null, so the check below proves that a refused null
        // source leaves the output pointer alone.
        void* out = reference;
        EXPECT_EQ(type.copy(nullptr, &out), type.copyNull);
        EXPECT_EQ(out, reference);
        type.destroy(record);
        type.destroy(reference);
    }
}

// Per record: Set into a zero-filled record, Copy, all equal; Clear empties; nothing is left (the ledger).
TEST_F(Tokens, EveryRecordRoundTripsThroughSetCopyAndClear) {
    for (const TokenType& type : Types()) {
        SCOPED_TRACE(type.name);
        void* source = type.make();
        type.fill(source);
        // Raw zeroed memory without a constructor call, so Set has to accept an all-zero record as
        // an empty one. As the type is erased, the 512 bytes must be enough for the largest record
        // in the table.
        void* target = QxAllocateMemoryInitialized(512);
        ASSERT_EQ(type.set(target, source), Good);
        EXPECT_EQ(type.compare(target, source), 0);
        void* copy = nullptr;
        ASSERT_EQ(type.copy(source, &copy), Good);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(type.compare(copy, source), 0);
        // The source is emptied before the two copies are compared with each other. If either had
        // shared memory with it, this is where they would lose their contents.
        EXPECT_EQ(type.clear(source), Good);
        EXPECT_EQ(type.compare(copy, target), 0);
        EXPECT_NE(type.compare(copy, source), 0);
        // Clear releases what the record holds but not the record itself, hence the separate
        // QxFreeMemory. The source goes through destroy instead, because make created it with new.
        EXPECT_EQ(type.clear(copy), Good);
        QxFreeMemory(copy);
        EXPECT_EQ(type.clear(target), Good);
        QxFreeMemory(target);
        type.destroy(source);
    }
}

/* Every allocation of a Set or Copy may fail: the answer is BadOutOfMemory,
 * the target is left empty (it compares equal to a new record), and Clear
 * releases what is left; the run that needs no failure is a whole copy. */
TEST_F(Tokens, ACopyThatFailsAtAnyAllocationAnswersBadOutOfMemoryAndLeavesItsTargetEmpty) {
    for (const TokenType& type : Types()) {
        SCOPED_TRACE(type.name);
        void* source = type.make();
        type.fill(source);
        void* empty = type.make();
        void* target = type.make();
        // EveryFailure takes the check first and the repeated call second. The check learns
        // whether the run hit the failure, the status, and the number n of the run, which is
        // printed to identify the failing allocation.
        const int setRuns = Tokens::EveryFailure(
            [&](bool exhausted, unsigned int status, long n) {
                if (exhausted) {
                    EXPECT_EQ(status, BadOutOfMemory) << n;
                    // The same target serves all the runs. Since a failed Set leaves it empty, the
                    // next run starts from the same state as the one before.
                    EXPECT_EQ(type.compare(target, empty), 0) << n;
                } else {
                    EXPECT_EQ(status, Good);
                    EXPECT_EQ(type.compare(target, source), 0);
                }
            },
            [&] { return type.set(target, source); });
        EXPECT_GE(setRuns, 1);
        void* copy = nullptr;
        Tokens::EveryFailure(
            [&](bool exhausted, unsigned int status, long n) {
                if (exhausted) {
                    EXPECT_EQ(status, BadOutOfMemory) << n;
                    // After a failure both outcomes are accepted: no record at all, or a record
                    // that was allocated but is empty. A caller must be ready to release the
                    // latter.
                    if (copy != nullptr) {
                        EXPECT_EQ(type.compare(copy, empty), 0) << n;
                    }
                } else {
                    EXPECT_EQ(status, Good);
                    ASSERT_NE(copy, nullptr);
                    EXPECT_EQ(type.compare(copy, source), 0);
                }
                // Released after each run, failed or not. Without the reset to null, a following
                // run that fails before it writes the pointer would be checked against freed
                // memory.
                if (copy != nullptr) {
                    EXPECT_EQ(type.clear(copy), Good);
                    QxFreeMemory(copy);
                    copy = nullptr;
                }
            },
            [&] { return type.copy(source, &copy); });
        type.destroy(target);
        type.destroy(empty);
        type.destroy(source);
    }
}

TEST_F(Tokens, TheNamedNullAnswers) {
    EXPECT_EQ(QxUserNameIdentityTokenClear(nullptr), BadInternalError);
    EXPECT_EQ(QxUserAuthenticationTokenClear(nullptr), Good);
    UserAuthenticationTokenStruct authentication;
    EXPECT_EQ(QxUserAuthenticationTokenSet(&authentication, nullptr), BadInvalidArgument);
    IssuedIdentityTokenStruct issued;
    EXPECT_EQ(QxIssuedIdentityTokenSet(nullptr, &issued), BadInternalError);
    // Points at a live record so that the null check below proves something: a copy that runs out
    // of memory resets the output, whereas a refused null source leaves it as it was.
    UserAuthenticationTokenStruct* out = &authentication;
    EXPECT_EQ(QxUserAuthenticationTokenCopy(&authentication, nullptr), BadInvalidArgument);
    // At 0 the very next allocation fails, and the setting stays in force until -1 switches
    // failures off again.
    failAfter = 0;
    EXPECT_EQ(QxUserAuthenticationTokenCopy(&authentication, &out), BadOutOfMemory);
    failAfter = -1;
    EXPECT_EQ(out, nullptr);
    char* text = nullptr;
    EXPECT_EQ(QxX509IdentityTokenGetPolicyId(nullptr, &text), BadInternalError);
    EXPECT_EQ(QxBUserAuthenticationTokenGetPolicyId(nullptr, &text), BadInternalError);
    EXPECT_EQ(text, nullptr);
    // No kind used here has the value 7, so finding it unchanged shows that the refused getter did
    // not write its output.
    uint32_t kind = 7;
    EXPECT_EQ(QxBUserAuthenticationTokenGetType(nullptr, &kind), BadInternalError);
    EXPECT_EQ(kind, 7u);
}

TEST_F(Tokens, TextsAbsentOrPresentAsThePartSays) {
    X509IdentityTokenStruct certificate;
    EXPECT_EQ(QxX509IdentityTokenSetPolicyId(&certificate, "first"), Good);
    // A null text removes the stored one: the field becomes null, not empty. The getter still
    // answers with an allocated empty text, so its caller needs no null check after Good but has
    // to free the result.
    EXPECT_EQ(QxX509IdentityTokenSetPolicyId(&certificate, nullptr), Good);
    EXPECT_EQ(certificate.m_policyId, nullptr);
    char* text = nullptr;
    EXPECT_EQ(QxX509IdentityTokenGetPolicyId(&certificate, &text), Good);
    EXPECT_EQ(Take(text), "");
    failAfter = 0;
    EXPECT_EQ(QxX509IdentityTokenSetPolicyId(&certificate, "second"), BadOutOfMemory);
    failAfter = -1;
    EXPECT_EQ(certificate.m_policyId, nullptr);

    // The configured identity stores a null text as a present empty one.
    UserAuthenticationTokenStruct token;
    EXPECT_EQ(QxBUserAuthenticationTokenSetPolicyId(&token, nullptr), Good);
    ASSERT_NE(token.m_policyId, nullptr);
    EXPECT_STREQ(token.m_policyId, "");
    EXPECT_EQ(QxBUserAuthenticationTokenSetSecurityPolicyUri(&token, "first"), Good);
    EXPECT_EQ(QxBUserAuthenticationTokenSetSecurityPolicyUri(&token, "second"), Good);
    EXPECT_EQ(QxBUserAuthenticationTokenGetSecurityPolicyUri(&token, &text), Good);
    EXPECT_EQ(Take(text), "second");
    failAfter = 0;
    EXPECT_EQ(QxBUserAuthenticationTokenSetIssuedTokenType(&token, "type"), BadOutOfMemory);
    // The issuer URL was not set, yet the getter runs out of memory: even the empty text for an
    // absent value has to be allocated.
    EXPECT_EQ(QxBUserAuthenticationTokenGetIssuerEndpointUrl(&token, &text), BadOutOfMemory);
    failAfter = -1;
    EXPECT_EQ(token.m_issuedTokenType, nullptr);
    // The pointer still held the address that Take had freed. Null here means the failed getter
    // reset it, so a caller that frees it after an error does not free twice.
    EXPECT_EQ(text, nullptr);

    // Byte strings of the tokens: copies both ways, a failure reported.
    IssuedIdentityTokenStruct issued;
    FillIssued(issued);
    uint32_t length = 0;
    uint8_t* bytes = nullptr;
    EXPECT_EQ(QxBIssuedIdentityTokenGetData(&issued, &length, &bytes), Good);
    ASSERT_EQ(length, 5u);
    EXPECT_EQ(std::memcmp(bytes, kBytes, 5), 0);
    QxFreeMemory(bytes);
    failAfter = 0;
    EXPECT_EQ(QxBIssuedIdentityTokenGetData(&issued, &length, &bytes), BadOutOfMemory);
    // This and the next setter fail under the same setting as the getter above. The certificate
    // had no bytes before, while the issued token still held "alg".
    EXPECT_EQ(QxBX509IdentityTokenSetCertificate(&certificate, 5, kBytes), BadOutOfMemory);
    EXPECT_EQ(QxBIssuedIdentityTokenSetEncryptionAlgorithm(&issued, "other"), BadOutOfMemory);
    failAfter = -1;
    // The values 5 and the freed address were left from the successful call, so both outputs were
    // reset by the failing one.
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(bytes, nullptr);
    // A failed setter does not keep the old value: "alg" is gone and the field is absent.
    EXPECT_EQ(issued.m_encryptionAlgorithm, nullptr);
    // An absent byte string is reported as Good with null bytes, unlike an absent text, which
    // comes back as an allocated empty one.
    EXPECT_EQ(QxBX509IdentityTokenGetCertificate(&certificate, &length, &bytes), Good);
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(QxBIssuedIdentityTokenGetEncryptionAlgorithm(&issued, &text), Good);
    EXPECT_EQ(Take(text), "");
}

TEST_F(Tokens, TheConfiguredIdentityHandsOutOnlyItsOwnKind) {
    UserAuthenticationTokenStruct token;
    X509IdentityTokenStruct certificate;
    FillX509(certificate);
    unsigned int status = 1;
    EXPECT_EQ(QxBUserAuthenticationTokenSetX509Token(&token, &certificate, &status), 0u);
    EXPECT_EQ(status, Good);
    ASSERT_EQ(QxBUserAuthenticationTokenSetPolicyId(&token, "policy"), Good);
    uint32_t kind = 0;
    EXPECT_EQ(QxBUserAuthenticationTokenGetType(&token, &kind), Good);
    // The kinds are plain numbers: 2 for the X509 token here, and further down 1 after a user name
    // switch and 0 after an anonymous one.
    EXPECT_EQ(kind, 2u);

    UserNameIdentityTokenStruct user;
    FillUserName(user, "untouched");
    UserNameIdentityTokenStruct before;
    FillUserName(before, "untouched");
    // Asking for another kind than the one held answers Good and leaves the target as it was. The
    // status does not tell the two cases apart, so a caller has to ask for the type first.
    EXPECT_EQ(QxBUserAuthenticationTokenGetUsernameToken(&token, &user), Good);
    EXPECT_EQ(QxUserNameIdentityTokenCompare(&user, &before), 0);
    X509IdentityTokenStruct out;
    EXPECT_EQ(QxBUserAuthenticationTokenGetX509Token(&token, &out), Good);
    EXPECT_EQ(QxX509IdentityTokenCompare(&out, &certificate), 0);

    // Clear keeps the kind; the data getter then empties its target.
    EXPECT_EQ(QxUserAuthenticationTokenClear(&token), Good);
    EXPECT_EQ(QxBUserAuthenticationTokenGetType(&token, &kind), Good);
    EXPECT_EQ(kind, 2u);
    // The kind still matches but its data is gone, so the target is emptied. It held the
    // certificate from the call above, which makes the change visible.
    EXPECT_EQ(QxBUserAuthenticationTokenGetX509Token(&token, &out), Good);
    X509IdentityTokenStruct empty;
    EXPECT_EQ(QxX509IdentityTokenCompare(&out, &empty), 0);
    char* text = nullptr;
    // The four getters share one signature, which the braced list needs to deduce a single
    // function pointer type. Clear has dropped the policy id set earlier, so all of them give an
    // empty text.
    for (auto get : {QxBUserAuthenticationTokenGetPolicyId, QxBUserAuthenticationTokenGetSecurityPolicyUri,
                     QxBUserAuthenticationTokenGetIssuedTokenType, QxBUserAuthenticationTokenGetIssuerEndpointUrl}) {
        EXPECT_EQ(get(&token, &text), Good);
        EXPECT_EQ(Take(text), "");
    }

    // A switch whose copy fails answers so and keeps the kind without data.
    for (long n = 0; n < 3; ++n) {
        failAfter = n;
        EXPECT_EQ(QxBUserAuthenticationTokenSetUsernameToken(&token, &before, &status), 0u);
        failAfter = -1;
        EXPECT_EQ(status, BadOutOfMemory) << n;
        EXPECT_EQ(token.m_type, 1);
        EXPECT_EQ(token.m_tokenData, nullptr) << n;
    }
    // A null source is reported through status while the call returns 0. A null status, tried
    // below, leaves no place for the outcome, so that error is the return value itself.
    EXPECT_EQ(QxBUserAuthenticationTokenSetIssuedToken(&token, nullptr, &status), 0u);
    EXPECT_EQ(status, BadInvalidArgument);
    EXPECT_EQ(QxBUserAuthenticationTokenSetAnonymousToken(&token, &status), 0u);
    EXPECT_EQ(status, Good);
    EXPECT_EQ(token.m_type, 0);
    EXPECT_EQ(QxBUserAuthenticationTokenSetAnonymousToken(&token, nullptr), BadInternalError);

    // A failed data copy of a getter is reported, its target emptied.
    IssuedIdentityTokenStruct issued;
    FillIssued(issued);
    ASSERT_EQ(QxBUserAuthenticationTokenSetIssuedToken(&token, &issued, &status), 0u);
    ASSERT_EQ(status, Good);
    IssuedIdentityTokenStruct into;
    // Filled beforehand, so that equality with a new record proves the failed getter emptied it.
    FillIssued(into);
    failAfter = 0;
    EXPECT_EQ(QxBUserAuthenticationTokenGetIssuedToken(&token, &into), BadOutOfMemory);
    failAfter = -1;
    IssuedIdentityTokenStruct emptyIssued;
    EXPECT_EQ(QxIssuedIdentityTokenCompare(&into, &emptyIssued), 0);
}

// The configured identity orders by kind, texts, then data.
TEST_F(Tokens, TheConfiguredIdentityHasATotalOrder) {
    UserAuthenticationTokenStruct a, b;
    EXPECT_EQ(QxUserAuthenticationTokenCompare(&a, &b), 0);
    UserNameIdentityTokenStruct user;
    FillUserName(user, "alice");
    unsigned int status = 1;
    // Now a has kind 0 and b has kind 1, so the kind alone puts a first. Both directions are
    // checked, and only by sign.
    ASSERT_EQ(QxBUserAuthenticationTokenSetUsernameToken(&b, &user, &status), 0u);
    EXPECT_LT(QxUserAuthenticationTokenCompare(&a, &b), 0);
    EXPECT_GT(QxUserAuthenticationTokenCompare(&b, &a), 0);
    ASSERT_EQ(QxUserAuthenticationTokenSet(&a, &b), Good);
    EXPECT_EQ(QxUserAuthenticationTokenCompare(&a, &b), 0);
    // The kinds and texts now agree, so the data decides: "alice" in a sorts before "bob" in b.
    FillUserName(user, "bob");
    ASSERT_EQ(QxBUserAuthenticationTokenSetUsernameToken(&b, &user, &status), 0u);
    EXPECT_LT(QxUserAuthenticationTokenCompare(&a, &b), 0);
    ASSERT_EQ(QxUserAuthenticationTokenSet(&a, &b), Good);
    // Set has just made the two equal, so the policy id is the only difference left.
    ASSERT_EQ(QxBUserAuthenticationTokenSetPolicyId(&b, "p"), Good);
    EXPECT_LT(QxUserAuthenticationTokenCompare(&a, &b), 0);  // an absent text first
}

TEST_F(Tokens, TheHoldersKindsAndOrders) {
    UserIdentityTokenStruct anonymous, user;
    AnonymousIdentityTokenStruct anonymousToken;
    EXPECT_EQ(QxUserIdentityTokenSetAnonymousIdentityToken(&anonymous, &anonymousToken), Good);
    UserNameIdentityTokenStruct name;
    FillUserName(name);
    EXPECT_EQ(QxUserIdentityTokenSetUserNameIdentityToken(&user, &name), Good);
    EXPECT_EQ(user.m_type, 1);
    EXPECT_EQ(QxUserIdentityTokenCompare(&anonymous, &user), -1);
    UserIdentityTokenStruct second;
    EXPECT_EQ(QxUserIdentityTokenSetUserNameIdentityToken(&second, &name), Good);
    EXPECT_EQ(QxUserIdentityTokenCompare(&user, &second), 0);
    // The kind setters of this holder answer BadInvalidArgument to null, while its Set answers
    // BadInternalError, as the table above has it.
    EXPECT_EQ(QxUserIdentityTokenSetX509IdentityToken(nullptr, nullptr), BadInvalidArgument);

    X509IdentityTokenStruct withKey, withoutKey;
    FillX509(withKey);
    FillX509(withoutKey);
    GiveKey(withKey, 1);
    // Certificate and policy id are the same on both sides, so the key alone decides, and the
    // token that has one sorts last.
    EXPECT_EQ(QxX509IdentityTokenCompare(&withKey, &withoutKey), 1);
    EXPECT_EQ(QxX509IdentityTokenCompare(&withoutKey, &withKey), -1);

    // A switch whose copy fails leaves the holder empty.
    failAfter = 1;
    // With failAfter at 1 the first allocation succeeds and the second fails, so the switch breaks
    // off half way. The user name held before is lost too. The configured identity differs here:
    // it keeps the new kind without data.
    EXPECT_EQ(QxUserIdentityTokenSetX509IdentityToken(&user, &withKey), BadOutOfMemory);
    failAfter = -1;
    UserIdentityTokenStruct empty;
    EXPECT_EQ(QxUserIdentityTokenCompare(&user, &empty), 0);

    // A source of an unknown kind empties the target.
    UserIdentityTokenStruct unknown;
    // Set by hand, as no setter yields this kind. The source has no token, so the refusal rests on
    // the kind alone. It is put back to 0 at the end so that the record is destroyed as an
    // ordinary empty one.
    unknown.m_type = 7;
    EXPECT_EQ(QxUserIdentityTokenSet(&second, &unknown), BadIdentityTokenInvalid);
    // The target held a user name token until now, so a refused source costs it its old contents.
    EXPECT_EQ(second.m_type, 0);
    EXPECT_EQ(second.m_token, nullptr);
    unknown.m_type = 0;
}

/* Keys made by the openssl tool at test time: a plain and an encrypted PKCS#8
 * RSA key load (type 5), a wrong password and an EC key are refused with the
 * adapter's record, a missing file answers BadInvalidArgument; after any
 * failure the token holds an empty key record. The password is in no record. */
class KeyLoad : public Tokens {
protected:
    void SetUp() override {
        Tokens::SetUp();
        FoundationStack::instance()->m_pkiConfig.PkiType = OpcUa_P_PKI_Type_OpenSSL;
    }
    void TearDown() override {
        // Clears the shared pointer so that the PKI setting made in SetUp does not reach later
        // tests through it.
        FoundationStack::m_instance = nullptr;
        Tokens::TearDown();
    }
    // True only for exit status 0. The redirection and the single quotes around the paths need a
    // POSIX shell, and openssl must be on the search path. The tool's error text is discarded, so
    // a failure shows only as a false result.
    bool Run(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()) == 0; }
    TempDir m_dir;
};

TEST_F(KeyLoad, PemKeysLoadAndFailuresLeaveAnEmptyKey) {
    const std::string plain = m_dir.file("plain.pem"), encrypted = m_dir.file("encrypted.pem"),
                      ec = m_dir.file("ec.pem");
    /* 2048 bits: a provider or policy may refuse smaller keys */
    ASSERT_TRUE(Run("openssl genrsa -out '" + plain + "' 2048"));
    // Made from the plain key, so both files hold the same RSA key and the two loads can be
    // compared byte by byte.
    ASSERT_TRUE(Run("openssl pkcs8 -topk8 -in '" + plain + "' -out '" + encrypted +
                    "' -passout pass:s3cret-phrase -v2 aes-256-cbc"));
    // A readable PEM key of the wrong algorithm, to show that reading the file is not enough for a
    // load to succeed.
    ASSERT_TRUE(Run("openssl ecparam -name prime256v1 -genkey -noout -out '" + ec + "'"));

    X509IdentityTokenStruct token;
    FillX509(token);
    X509IdentityTokenStruct withoutKey;
    FillX509(withoutKey);
    LogCapture log;
    // The capture and the trace level must be in place before the first load, or the entry record
    // looked for at the end would be missed.
    NaltoUtil::Logger::instance()->enableTraceLevel(NaltoUtil::TraceGroup::Api, NaltoUtil::TraceLevel::All);
    unsigned int status = 1;
    EXPECT_EQ(QxX509IdentityTokenLoadPrivateKey(&token, plain.c_str(), nullptr, &status), 0u);
    EXPECT_EQ(status, Good);
    ASSERT_NE(token.m_privateKey, nullptr);
    EXPECT_EQ(token.m_privateKey->Type, 5u);
    EXPECT_GT(token.m_privateKey->Key.Length, 0);
    // Copied out of the token because the next load replaces the key, after which the old pointer
    // could no longer be read.
    const std::vector<unsigned char> plainKey(token.m_privateKey->Key.Data,
                                              token.m_privateKey->Key.Data + token.m_privateKey->Key.Length);

    EXPECT_EQ(QxX509IdentityTokenLoadPrivateKey(&token, encrypted.c_str(), "s3cret-phrase", &status), 0u);
    EXPECT_EQ(status, Good);
    ASSERT_NE(token.m_privateKey, nullptr);
    EXPECT_EQ(token.m_privateKey->Type, 5u);
    EXPECT_EQ(std::vector<unsigned char>(token.m_privateKey->Key.Data,
                                         token.m_privateKey->Key.Data + token.m_privateKey->Key.Length),
              plainKey);
    // The key travels with a copy of the token.
    X509IdentityTokenStruct* copy = nullptr;
    ASSERT_EQ(QxX509IdentityTokenCopy(&token, &copy), Good);
    EXPECT_EQ(QxX509IdentityTokenCompare(copy, &token), 0);
    EXPECT_EQ(QxX509IdentityTokenClear(copy), Good);
    QxFreeMemory(copy);

    // The key loaded before does not survive a failed load. The record remains, but with type 0
    // and no data, so a non-null m_privateKey does not mean that a usable key is present.
    EXPECT_EQ(QxX509IdentityTokenLoadPrivateKey(&token, encrypted.c_str(), "wrong-phrase", &status), 0u);
    EXPECT_EQ(status, Bad);
    ASSERT_NE(token.m_privateKey, nullptr);
    EXPECT_EQ(token.m_privateKey->Type, 0u);
    EXPECT_EQ(token.m_privateKey->Key.Data, nullptr);

    EXPECT_EQ(QxX509IdentityTokenLoadPrivateKey(&token, ec.c_str(), "", &status), 0u);
    EXPECT_EQ(status, Bad);
    EXPECT_EQ(token.m_privateKey->Type, 0u);

    const std::string missing = m_dir.file("missing.pem");
    EXPECT_EQ(QxX509IdentityTokenLoadPrivateKey(&token, missing.c_str(), "s3cret-phrase", &status), 0u);
    // A file that cannot be opened gets a code of its own, unlike a file that reads but yields no
    // key, which answers Bad.
    EXPECT_EQ(status, BadInvalidArgument);
    ASSERT_NE(token.m_privateKey, nullptr);
    EXPECT_EQ(token.m_privateKey->Type, 0u);
    // An empty key record still counts: the token sorts after the one without.
    EXPECT_EQ(QxX509IdentityTokenCompare(&token, &withoutKey), 1);

    // Each flag needs one matching record among all those captured, hence the |= in the loop. The
    // password check, in contrast, applies to every record.
    bool entry = false, wrong = false, missingError = false, apiError = false;
    for (const CapturedRecord& r : log.records()) {
        EXPECT_EQ(r.message.find("s3cret-phrase"), std::string::npos) << r.message;
        EXPECT_EQ(r.message.find("wrong-phrase"), std::string::npos) << r.message;
        entry |= r.message == "X509IdentityToken::loadPrivateKey(...) ";
        // The whole message is compared, so a change of its wording must be made here too. Only
        // the encrypted file is looked for; the refusal of the EC key is not matched.
        wrong |= r.message == "Failed to load private key: '" + encrypted + "', error: Bad (it reads, but holds no RSA private key in PEM, DER or PKCS#12 form readable with the password given)";
        missingError |=
            r.message == "Failed to load private key: '" + missing + "', error: BadInvalidArgument (No such file or directory)";
        // Besides its own message, the load of the missing file leaves this general record of the
        // failed call.
        apiError |= r.message == "Error result from API call X509IdentityToken::loadPrivateKey(...) BadInvalidArgument";
    }
    EXPECT_TRUE(entry);
    EXPECT_TRUE(wrong);
    EXPECT_TRUE(missingError);
    EXPECT_TRUE(apiError);

    // These calls come after the log has been read, so their records cannot satisfy the flags
    // above. A null token is reported through status, a null status through the return value.
    EXPECT_EQ(QxX509IdentityTokenLoadPrivateKey(nullptr, plain.c_str(), "", &status), 0u);
    EXPECT_EQ(status, BadInvalidArgument);
    EXPECT_EQ(QxX509IdentityTokenLoadPrivateKey(&token, plain.c_str(), "", nullptr), BadInternalError);
}

}  // namespace identitytoken_functions_test
