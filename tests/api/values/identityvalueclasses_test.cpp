/*
 * Exercises the identity token value classes: holders that switch between anonymous, user name,
 * certificate and issued tokens, the configured identity built on such tokens, and views bound to
 * another object's record. Tokens go in through a setter and come back through the getter of a
 * kind, and targets filled beforehand show whether a refused getter wrote to them. Views take the
 * owner's internal handle, so what is written through one is then read from the other. A counting
 * allocator lies under each test and can refuse blocks, which drives the out-of-memory cases. The
 * X.509 tests add a PKI type on the stack singleton and a temporary folder for key files.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/values/anonymousidentitytoken.h"
#include "api/values/issuedidentitytoken.h"
#include "api/values/userauthenticationtoken.h"
#include "api/values/useridentitytoken.h"
#include "api/values/usernameidentitytoken.h"
#include "api/values/x509identitytoken.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxIdentityTokenApi.h"
#include "capi/nth_allocation.h"
#include "core/stackadapter/foundationstack.h"
#include "opcua_statuscodes.h"
#include "test_status.h"
#include "utils/log_capture.h"
#include "utils/temp_dir.h"

namespace identityvalueclasses_test {

using namespace Velquin;

// Kept as unsigned int so that they compare with what code() gives without mixing an enumeration
// and a number.
const unsigned int Good = OpcUa_Good;
const unsigned int BadInternalError = OpcUa_BadInternalError;
const unsigned int BadInvalidState = OpcUa_BadInvalidState;
const unsigned int BadInvalidArgument = OpcUa_BadInvalidArgument;
const unsigned int BadOutOfMemory = OpcUa_BadOutOfMemory;

// The installed allocator counts (nothing may be left) and fails on demand; the struct lock exists.
class IdentityTokens : public NthAllocation::Fixture {};

UserNameIdentityToken MakeUser(const std::string& policy, const std::string& name, const std::string& password) {
    UserNameIdentityToken user;
    user.setPolicyId(policy);
    user.setUserName(name);
    user.setPassword(ByteString(password));
    return user;
}

// Dereferences the pointer unchecked: call it only on a token whose password or data is expected
// to be there.
std::string Text(const IByteString* bytes) { return bytes->getStringFromUtf8(); }

// One holder goes through the kinds 0, 1, 3 and 0 again, so each block relies on the state the
// block before it left.
TEST_F(IdentityTokens, HolderSwitchesKindsAndKeepsDeepCopies) {
    UserIdentityToken holder;
    EXPECT_EQ(holder.getType(), 0u);
    EXPECT_EQ(holder.getPolicyId(), "");

    // The empty holder is anonymous without a record: its token cannot be copied out.
    AnonymousIdentityToken anonymous;
    // Serves twice: as the mark that a refused getter must not overwrite, and further down as the
    // token that is put into the holder.
    anonymous.setPolicyId("kept");
    EXPECT_EQ(code(holder.getAnonymousIdentityToken(anonymous)), BadInternalError);
    EXPECT_EQ(anonymous.getPolicyId(), "kept");
    // Filled beforehand, so that a getter which cleared or wrote its target before refusing would
    // show.
    UserNameIdentityToken out = MakeUser("out", "untouched", "x");
    EXPECT_EQ(code(holder.getUserNameIdentityToken(out)), BadInvalidState);
    EXPECT_EQ(out.getUserName(), "untouched");

    UserNameIdentityToken user = MakeUser("username_basic256", "operator", "secret");
    ASSERT_EQ(code(holder.setUserNameIdentityToken(&user)), Good);
    EXPECT_EQ(holder.getType(), 1u);
    EXPECT_EQ(holder.getPolicyId(), "username_basic256");
    UserNameIdentityToken copy;
    ASSERT_EQ(code(holder.getUserNameIdentityToken(copy)), Good);
    EXPECT_TRUE(copy == user);
    EXPECT_EQ(Text(copy.getPassword()), "secret");
    // The holder is of kind 1 here, so the certificate getter must refuse although a token is
    // present.
    X509IdentityToken certificate;
    EXPECT_EQ(code(holder.getX509IdentityToken(certificate)), BadInvalidState);

    // The holder keeps its own copy.
    user.setUserName("changed");
    // Both a text and a byte string are changed, since the holder could share either of them with
    // its source.
    user.setPassword(ByteString("other"));
    UserNameIdentityToken again;
    ASSERT_EQ(code(holder.getUserNameIdentityToken(again)), Good);
    EXPECT_EQ(again.getUserName(), "operator");
    EXPECT_EQ(Text(again.getPassword()), "secret");

    // A view of the holder sees the token and switches it in the owner's record.
    InnerUserIdentityToken view;
    // The view works on the holder's own record and not on a copy, so the holder has to outlive
    // it; the order of declaration sees to that.
    view.initInner(static_cast<UserIdentityTokenStruct*>(holder.getInternHandle()));
    EXPECT_EQ(view.getType(), 1u);
    EXPECT_EQ(view.getPolicyId(), "username_basic256");
    IssuedIdentityToken issued;
    issued.setPolicyId("issued");
    issued.setData(ByteString("ticket"));
    ASSERT_EQ(code(view.setIssuedIdentityToken(&issued)), Good);
    // Set through the view but read from the holder: this is what proves that they share one
    // record.
    EXPECT_EQ(holder.getType(), 3u);
    EXPECT_EQ(holder.getPolicyId(), "issued");

    // The policy id is still "kept" because the refused copy-out at the start left this token
    // alone.
    ASSERT_EQ(code(holder.setAnonymousIdentityToken(&anonymous)), Good);
    EXPECT_EQ(holder.getType(), 0u);
    EXPECT_EQ(holder.getPolicyId(), "kept");
    EXPECT_EQ(code(holder.getUserNameIdentityToken(again)), BadInvalidState);
    // The cast gives the null a definite pointer type. The refusal must leave the anonymous token
    // of the step before in place.
    EXPECT_EQ(code(holder.setUserNameIdentityToken(static_cast<const IUserNameIdentityToken*>(nullptr))),
              BadInvalidArgument);
    EXPECT_EQ(holder.getType(), 0u);
}

// The policy ids run against the kinds: "zzz" belongs to kind 0 and "aaa" to kind 1. An order that
// looked at the policy first would give the opposite signs.
TEST_F(IdentityTokens, HoldersOrderByKindFirst) {
    UserIdentityToken anonymous, user;
    ASSERT_EQ(code(anonymous.setAnonymousIdentityToken(std::string("zzz"))), Good);
    ByteString password("a");
    ASSERT_EQ(code(user.setUserNameIdentityToken("aaa", "aaa", &password)), Good);
    EXPECT_LT(anonymous.compare(user), 0);
    EXPECT_GT(user.compare(&anonymous), 0);
    // Null gives exactly -1, whatever kind the holder has.
    EXPECT_EQ(user.compare(nullptr), -1);
    UserIdentityToken copy(user);
    EXPECT_TRUE(copy == user);
    // Clearing must drop the token as well as the kind, or the comparison with a fresh holder
    // below would fail.
    copy.clear();
    EXPECT_EQ(copy.getType(), 0u);
    EXPECT_TRUE(copy == UserIdentityToken());
}

/* Every kind's setter on a fresh holder, then every kind's getter: the
 * setter answers Good and switches the kind; only the getter of that kind
 * answers Good (with the token set), every other one BadInvalidState with its
 * target untouched. The owning holder and a view of a fresh record alike. */
struct KindCase {
    const char* name;
    // Also the index of the matching getter in ReadEveryKind and the digit in the expected policy
    // id.
    unsigned int type;
    // Takes the interface, so that one lambda serves the owning holder and the view.
    std::function<tagEnumStatusCode(IUserIdentityToken&)> set;
};

// One getter of a holder: its status and the policy id it copied out ("kept" when untouched).
template <class T>
std::pair<unsigned int, std::string> ReadKind(const IUserIdentityToken& holder,
                                              tagEnumStatusCode (IUserIdentityToken::*get)(T&) const) {
    // A new target for each getter, so that "kept" in the result can only mean that this getter
    // did not write.
    T token;
    token.setPolicyId("kept");
    const unsigned int status = code((holder.*get)(token));
    return {status, token.getPolicyId()};
}

// Each getter of a holder, in kind order.
std::vector<std::pair<unsigned int, std::string>> ReadEveryKind(const IUserIdentityToken& holder) {
    // The position in this list is the kind number, and the callers compare it with the expected
    // type; a new kind has to be added at its own number.
    return {ReadKind(holder, &IUserIdentityToken::getAnonymousIdentityToken),
            ReadKind(holder, &IUserIdentityToken::getUserNameIdentityToken),
            ReadKind(holder, &IUserIdentityToken::getX509IdentityToken),
            ReadKind(holder, &IUserIdentityToken::getIssuedIdentityToken)};
}

TEST_F(IdentityTokens, FreshHolderTakesEveryKindAndAnswersOnlyThatKind) {
    AnonymousIdentityToken anonymous;
    // The policy ids are "p" and the kind number, which lets the loop below work out the expected
    // text from the type alone.
    anonymous.setPolicyId("p0");
    const UserNameIdentityToken user = MakeUser("p1", "operator", "secret");
    X509IdentityToken certificate;
    certificate.setPolicyId("p2");
    certificate.setCertificate(ByteString("der"));
    IssuedIdentityToken issued;
    issued.setPolicyId("p3");
    issued.setData(ByteString("ticket"));
    // The lambdas hold references to the tokens above, which live until the end of the test.
    const KindCase cases[] = {
        {"anonymous", 0, [&](IUserIdentityToken& h) { return h.setAnonymousIdentityToken(&anonymous); }},
        {"user name", 1, [&](IUserIdentityToken& h) { return h.setUserNameIdentityToken(&user); }},
        {"certificate", 2, [&](IUserIdentityToken& h) { return h.setX509IdentityToken(&certificate); }},
        {"issued", 3, [&](IUserIdentityToken& h) { return h.setIssuedIdentityToken(&issued); }},
    };
    for (const KindCase& c : cases) {
        for (int form = 0; form < 2; ++form) {
            SCOPED_TRACE(std::string(c.name) + (form == 0 ? " owning" : " view"));
            // Made anew for each form, so that every setter meets a record that has never held a
            // token.
            UserIdentityToken owner;
            InnerUserIdentityToken view;
            view.initInner(static_cast<UserIdentityTokenStruct*>(owner.getInternHandle()));
            // The two operands have different classes; casting one to the interface makes the
            // whole expression a reference to the chosen object, without a copy.
            IUserIdentityToken& holder = form == 0 ? static_cast<IUserIdentityToken&>(owner) : view;
            ASSERT_EQ(code(c.set(holder)), Good);
            // Asked of the owner in both forms: in the view form this shows that the setter
            // reached the owner's record.
            EXPECT_EQ(owner.getType(), c.type);
            const std::string policy = "p" + std::to_string(c.type);
            EXPECT_EQ(holder.getPolicyId(), policy);
            const auto read = ReadEveryKind(holder);
            for (unsigned int kind = 0; kind < read.size(); ++kind) {
                SCOPED_TRACE("read as kind " + std::to_string(kind));
                // For kind 2 the four answers are BadInvalidState, BadInvalidState, Good,
                // BadInvalidState, with the texts "kept", "kept", "p2", "kept".
                EXPECT_EQ(read[kind].first, kind == c.type ? Good : BadInvalidState);
                EXPECT_EQ(read[kind].second, kind == c.type ? policy : "kept");
            }
        }
    }
    // The building setters of the owning class on a fresh holder.
    ByteString bytes("secret");
    // Indexed by kind like the getters. The nullptr entry holds place 2, so that the issued
    // builder stays at 3.
    const std::function<tagEnumStatusCode(UserIdentityToken&)> builders[] = {
        [](UserIdentityToken& h) { return h.setAnonymousIdentityToken(std::string("p0")); },
        [&bytes](UserIdentityToken& h) { return h.setUserNameIdentityToken("p1", "operator", &bytes); },
        nullptr,  // a certificate needs a private key file: X509Tokens
        [&bytes](UserIdentityToken& h) { return h.setIssuedIdentityToken("p3", &bytes); },
    };
    for (unsigned int type = 0; type < 4; ++type) {
        // An empty std::function tests false; calling it would throw std::bad_function_call.
        if (!builders[type]) continue;
        SCOPED_TRACE("building kind " + std::to_string(type));
        UserIdentityToken holder;
        ASSERT_EQ(code(builders[type](holder)), Good);
        EXPECT_EQ(holder.getType(), type);
        const auto read = ReadEveryKind(holder);
        for (unsigned int kind = 0; kind < read.size(); ++kind) {
            EXPECT_EQ(read[kind].first, kind == type ? Good : BadInvalidState) << "read as kind " << kind;
            EXPECT_EQ(read[kind].second, kind == type ? "p" + std::to_string(type) : "kept") << "read as kind " << kind;
        }
    }
}

struct BuildCase {
    const char* name;
    // The bytes are passed to every case, used or not, so that all rows share one signature.
    std::function<tagEnumStatusCode(UserIdentityToken&, ByteString*)> build;
    unsigned int status;
    // For a refused build this is 2, the kind each case starts with.
    unsigned int type;  // the holder's kind afterwards
};

/* The building setters: each answers Good with a token of its kind; a missing
 * password or token data is refused and the holder keeps the token it had. */
TEST_F(IdentityTokens, BuildingSettersMakeTheirKindOrRefuse) {
    ByteString bytes("secret");
    const BuildCase cases[] = {
        {"anonymous", [](UserIdentityToken& h, ByteString*) { return h.setAnonymousIdentityToken(std::string("policy")); },
         Good, 0},
        {"user name", [](UserIdentityToken& h, ByteString* b) { return h.setUserNameIdentityToken("policy", "operator", b); },
         Good, 1},
        {"issued", [](UserIdentityToken& h, ByteString* b) { return h.setIssuedIdentityToken("policy", b); }, Good, 3},
        {"user name without password",
         [](UserIdentityToken& h, ByteString*) { return h.setUserNameIdentityToken("policy", "operator", nullptr); },
         BadInvalidArgument, 2},
        {"issued without data", [](UserIdentityToken& h, ByteString*) { return h.setIssuedIdentityToken("policy", nullptr); },
         BadInvalidArgument, 2},
        {"certificate without certificate",
         [](UserIdentityToken& h, ByteString*) { return h.setX509IdentityToken("policy", nullptr, "key.pem", ""); },
         BadInvalidArgument, 2},
    };
    // Each case starts from a certificate token named "before". No row that succeeds makes kind 2,
    // so a success always shows as a change of kind and a refusal as kind 2 with the old policy
    // id.
    for (const BuildCase& c : cases) {
        SCOPED_TRACE(c.name);
        UserIdentityToken holder;
        X509IdentityToken before;
        before.setPolicyId("before");
        ASSERT_EQ(code(holder.setX509IdentityToken(&before)), Good);
        EXPECT_EQ(code(c.build(holder, &bytes)), c.status);
        EXPECT_EQ(holder.getType(), c.type);
        EXPECT_EQ(holder.getPolicyId(), c.status == Good ? "policy" : "before");
    }
    // The table looks at kind and policy id only; from here on the contents are checked, with one
    // holder going from user name to issued.
    UserIdentityToken holder;
    ASSERT_EQ(code(holder.setUserNameIdentityToken("policy", "operator", &bytes)), Good);
    UserNameIdentityToken user;
    ASSERT_EQ(code(holder.getUserNameIdentityToken(user)), Good);
    EXPECT_EQ(user.getUserName(), "operator");
    EXPECT_EQ(Text(user.getPassword()), "secret");
    // The building setters take no algorithm, and the token they make must report none.
    EXPECT_EQ(user.getEncryptionAlgorithm(), "");
    ASSERT_EQ(code(holder.setIssuedIdentityToken("policy", &bytes)), Good);
    IssuedIdentityToken issued;
    ASSERT_EQ(code(holder.getIssuedIdentityToken(issued)), Good);
    EXPECT_EQ(Text(issued.getData()), "secret");
    EXPECT_EQ(issued.getEncryptionAlgorithm(), "");
}

/* Whatever allocation fails, a building setter never answers Good for a
 * token it could not build whole: the policy, the user name and the password
 * all reach the holder, or the status is bad. */
TEST_F(IdentityTokens, BuildingSetterReportsEveryFailedCopy) {
    // Made before the runs start, so that its own allocation is not among those refused.
    ByteString password("secret");
    UserIdentityToken holder;
    // The second lambda is the action repeated under refusals; the first one judges the status it
    // returned.
    const int runs = EveryFailure(
        [&](bool exhausted, unsigned int status, long n) {
            // Once an allocation was refused, only the status counts; the holder's contents are
            // not looked at.
            if (exhausted) {
                EXPECT_EQ(status, BadOutOfMemory) << "allocation " << n;
                return;
            }
            // A failed ASSERT leaves this lambda only, not the whole test.
            ASSERT_EQ(status, Good);
            UserNameIdentityToken user;
            EXPECT_EQ(code(holder.getUserNameIdentityToken(user)), Good);
            EXPECT_EQ(user.getPolicyId(), "policy");
            EXPECT_EQ(user.getUserName(), "operator");
            EXPECT_EQ(Text(user.getPassword()), "secret");
        },
        [&]() {
            // Each run starts from an empty holder, so that a token left by an earlier run cannot
            // pass for a new one.
            holder.clear();
            return code(holder.setUserNameIdentityToken("policy", "operator", &password));
        });
    // The lower bound also keeps the test from passing when hardly any run took place.
    EXPECT_GE(runs, 3) << "the policy, the name and the password are copied";
}

/* An allocator that refuses large blocks only: a long password, user name or
 * policy id cannot be copied while the small blocks around it can. */
std::atomic<bool> refuseLarge{false};
// Installed as a plain function pointer, which cannot carry state; hence the flag outside it. A
// refused block never reaches the counting allocator, and all others do, so the fixture's balance
// still holds.
void* RefusingAllocate(size_t size) {
    if (refuseLarge && size >= 4096) return nullptr;
    return NthAllocation::Allocate(size);
}

// Each row has one large field and two small ones, so that a missed check can be traced to its
// field.
struct LargeCase {
    const char* name;
    std::string policy, userName, password;
};

TEST_F(IdentityTokens, BuildingSetterReportsARefusedLargeField) {
    // 5000 characters need a block above the limit of 4096, while "policy", "operator" and
    // "secret" stay far below it.
    const std::string large(5000, 'x');
    const LargeCase cases[] = {
        {"password", "policy", "operator", large},
        {"user name", "policy", large, "secret"},
        {"policy id", large, "operator", "secret"},
    };
    // Only allocation is replaced. The blocks still come from NthAllocation::Allocate, so its own
    // Reallocate and Free go on fitting them.
    ASSERT_EQ(QxInitializeMemorySystem(RefusingAllocate, NthAllocation::Reallocate, NthAllocation::Free), 0u);
    for (const LargeCase& c : cases) {
        SCOPED_TRACE(c.name);
        UserIdentityToken holder;
        AnonymousIdentityToken before;
        before.setPolicyId("before");
        ASSERT_EQ(code(holder.setAnonymousIdentityToken(&before)), Good);
        // Must be built before the refusal starts: in the first row this copy needs a large block
        // itself.
        ByteString password(c.password);
        // On for the one call under test only, so that neither the setup nor the checks after it
        // are refused memory.
        refuseLarge = true;
        EXPECT_EQ(code(holder.setUserNameIdentityToken(c.policy, c.userName, &password)), BadOutOfMemory);
        refuseLarge = false;
        EXPECT_EQ(holder.getType(), 0u) << "the holder keeps the token it had";
        EXPECT_EQ(holder.getPolicyId(), "before");
    }
    // By now the holders and tokens of the loop are gone; the fixture ends with the allocator it
    // counts with.
    ASSERT_EQ(QxInitializeMemorySystem(NthAllocation::Allocate, NthAllocation::Reallocate, NthAllocation::Free), 0u);
}

// The identity has a policy id of its own beside the token's. The token says "ignored", and
// setting it must not replace "username_basic256".
TEST_F(IdentityTokens, ConfiguredIdentityKeepsItsPolicyThroughKindChanges) {
    UserAuthenticationToken identity;
    EXPECT_EQ(identity.getType(), 0u);
    identity.setPolicyId("username_basic256");
    identity.setSecurityPolicyUri("http://opcfoundation.org/UA/SecurityPolicy#Basic256");
    const UserNameIdentityToken user = MakeUser("ignored", "operator", "secret");
    ASSERT_EQ(code(identity.setUsernameToken(&user)), Good);
    EXPECT_EQ(identity.getType(), 1u);
    EXPECT_TRUE(identity.getUsernameToken() == user);
    EXPECT_TRUE(identity.getX509Token() == X509IdentityToken()) << "another kind gives an empty token";

    InnerUserAuthenticationToken view;
    // Bound to the identity's record, so the issuer URL set through the view below is read back
    // from the identity.
    view.initInner(static_cast<UserAuthenticationTokenStruct*>(identity.getInternHandle()));
    EXPECT_EQ(view.getType(), 1u);
    EXPECT_EQ(view.getPolicyId(), "username_basic256");
    EXPECT_TRUE(view.getUsernameToken() == user);
    view.setIssuerEndpointUrl("opc.tcp://issuer");
    EXPECT_EQ(identity.getIssuerEndpointUrl(), "opc.tcp://issuer");

    ASSERT_EQ(code(identity.setAnonymousToken()), Good);
    EXPECT_EQ(identity.getType(), 0u);
    // The getter does not fail for another kind but gives an empty token, so callers have to ask
    // getType() to tell the two apart.
    EXPECT_TRUE(identity.getUsernameToken() == UserNameIdentityToken());
    EXPECT_EQ(identity.getPolicyId(), "username_basic256");
    EXPECT_EQ(code(identity.setIssuedToken(static_cast<const IIssuedIdentityToken*>(nullptr))), BadInvalidArgument);

    // A token is set again so that clear() has one to drop, along with the policy id and the URI.
    ASSERT_EQ(code(identity.setUsernameToken(&user)), Good);
    identity.clear();
    EXPECT_EQ(identity.getType(), 0u);
    EXPECT_EQ(identity.getPolicyId(), "");
    EXPECT_EQ(identity.getSecurityPolicyUri(), "");

    // Never given a record: the getters answer with defaults instead of reaching through a missing
    // handle.
    InnerUserAuthenticationToken unbound;
    EXPECT_EQ(unbound.getType(), 0u);
    EXPECT_EQ(unbound.getPolicyId(), "");
    EXPECT_TRUE(unbound.getUsernameToken() == UserNameIdentityToken());
}

TEST_F(IdentityTokens, TokenViewsGoThroughTheFlatAccessors) {
    UserNameIdentityToken owner = MakeUser("p", "n", "pw");
    InnerUserNameIdentityToken view;
    view.initInner(static_cast<UserNameIdentityTokenStruct*>(owner.getInternHandle()));
    EXPECT_EQ(view.getUserName(), "n");
    view.setEncryptionAlgorithm("http://www.w3.org/2001/04/xmlenc#rsa-oaep");
    EXPECT_EQ(owner.getEncryptionAlgorithm(), "http://www.w3.org/2001/04/xmlenc#rsa-oaep");
    view.setPolicyId("");
    EXPECT_EQ(owner.getPolicyId(), "");
    // Looks at the field itself, because the "" from the getter does not tell an empty text from
    // none.
    EXPECT_NE(static_cast<UserNameIdentityTokenStruct*>(owner.getInternHandle())->m_policyId, nullptr)
        << "a view stores even an empty text";
    // Compares addresses: both calls must return the same object, not a new one each time.
    EXPECT_EQ(view.getPassword(), view.getPassword());
    EXPECT_EQ(Text(view.getPassword()), "pw");

    InnerAnonymousIdentityToken unbound;
    EXPECT_EQ(unbound.getPolicyId(), "");
    // Without a record there is nowhere to store the text; the call is dropped, and the getter
    // goes on answering "".
    unbound.setPolicyId("nowhere");
    EXPECT_EQ(unbound.getPolicyId(), "");

    // The two differ in their data alone, so the order can only come from there.
    IssuedIdentityToken a, b;
    a.setData(ByteString("a"));
    b.setData(ByteString("b"));
    EXPECT_LT(a.compare(b), 0);
    EXPECT_EQ(a.compare(IssuedIdentityToken(a)), 0);
}

/* The X.509 building setter over the stack adapter's PKI provider: an
 * unreadable key leaves the holder as it was and is logged in the Core group
 * with its file; a key read from a PEM file goes with the token and its
 * copies, and a token without a key orders first. */
class X509Tokens : public IdentityTokens {
protected:
    // Selects OpenSSL as the PKI type, which the tests of this class load their keys with.
    void SetUp() override {
        IdentityTokens::SetUp();
        FoundationStack::instance()->m_pkiConfig.PkiType = OpcUa_P_PKI_Type_OpenSSL;
    }
    void TearDown() override {
        // Undone in the reverse order of SetUp: first the stack singleton, then the base fixture.
        FoundationStack::m_instance = nullptr;
        IdentityTokens::TearDown();
    }
    // True only when the command exits with 0. The redirection is added at the end, so it covers
    // the last command of a compound line only; paths have to be quoted by the caller.
    bool Run(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()) == 0; }
    TempDir m_dir;
};

TEST_F(X509Tokens, UnreadableKeyLeavesTheHolderAndIsLogged) {
    UserIdentityToken holder;
    ByteString password("secret");
    ASSERT_EQ(code(holder.setUserNameIdentityToken("before", "operator", &password)), Good);
    // A full copy, so that the comparison afterwards covers the user name and password as well as
    // the kind.
    const UserIdentityToken before(holder);
    const std::string missing = m_dir.file("missing.pem");
    // Present on purpose: a null certificate is refused with the same status, and the key would
    // then not be what is tested.
    ByteString certificate("der");
    LogCapture log;  // the Core group only
    /* A passphrase no path can hold (a temporary folder's name is letters and
     * digits): "pw" was found in one, "/tmp/ostrik_test_pwe8Fe". */
    const std::string passphrase = "pass phrase #1!";
    const unsigned int status =
        code(holder.setX509IdentityToken("certificate", &certificate, missing, passphrase));
    EXPECT_EQ(status, BadInvalidArgument);
    EXPECT_TRUE(holder == before);
    EXPECT_EQ(holder.getType(), 1u);
    bool logged = false;
    for (const CapturedRecord& r : log.records()) {
        // rfind with position 0 matches at the start of the message only. The |= keeps a hit when
        // later records do not match.
        logged |= r.message.rfind("Failed to load private key: '" + missing + "'", 0) == 0;
        // Checked on every captured record, not just the one about the key: the passphrase must
        // not appear in the log at all.
        EXPECT_EQ(r.message.find(passphrase), std::string::npos) << r.message;
    }
    EXPECT_TRUE(logged);
}

TEST_F(X509Tokens, LoadedKeyTravelsWithCopies) {
    const std::string key = m_dir.file("key.pem");
    /* 2048 bits: a provider or policy may refuse smaller keys */
    ASSERT_TRUE(Run("openssl genrsa -out '" + key + "' 2048"));
    X509IdentityToken token;
    token.setPolicyId("certificate");
    token.setCertificate(ByteString("der"));
    // Copied before the key is loaded, so the two tokens differ in the key and nothing else.
    const X509IdentityToken withoutKey(token);
    ASSERT_EQ(code(token.loadPrivateKey(key, "")), Good);
    ASSERT_NE(static_cast<X509IdentityTokenStruct*>(token.getInternHandle())->m_privateKey, nullptr);
    X509IdentityToken copy(token);
    EXPECT_TRUE(copy == token);
    // Policy id and certificate are equal, so the order is decided by the key alone.
    EXPECT_LT(withoutKey.compare(token), 0);

    UserIdentityToken holder;
    ByteString certificate("der");
    // The setter loads the file itself, apart from the token above. That both compare equal below
    // shows that keys are compared by content.
    ASSERT_EQ(code(holder.setX509IdentityToken("certificate", &certificate, key, "")), Good);
    EXPECT_EQ(holder.getType(), 2u);
    X509IdentityToken held;
    ASSERT_EQ(code(holder.getX509IdentityToken(held)), Good);
    EXPECT_TRUE(held == token);

    InnerX509IdentityToken view;
    // Bound to the record of the copy, so the failed load below changes neither the holder nor the
    // first token.
    view.initInner(static_cast<X509IdentityTokenStruct*>(held.getInternHandle()));
    EXPECT_EQ(code(view.loadPrivateKey(m_dir.file("missing.pem"), "")), BadInvalidArgument);
    EXPECT_GT(held.compare(withoutKey), 0) << "an empty key record still orders after none";
    // The failed load did not leave the old key in place: the token no longer equals the one it
    // was equal to above.
    EXPECT_NE(held.compare(token), 0);
}

}  // namespace identityvalueclasses_test
