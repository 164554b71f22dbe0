// The endpoint's session and subscription registry, the session tokens, the
// application's endpoint callbacks and the secure channel events.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capi/QxCallbackTables.h"
#include "core/application/qxapplication.h"
#include "core/server/qxserverdeletesessiontransaction.h"
#include "core/server/qxserverdiagnostics.h"
#include "core/server/qxserverendpoint.h"
#include "core/server/qxserversession.h"
#include "core/server/qxserversubscription.h"
#include "core/stackadapter/foundationstack.h"
#include "core/types/bytestringstruct.h"
#include "core/types/nodeidstruct.h"
#include "opcua_memory.h"
#include "opcua_statuscodes.h"
#include "opcua_string.h"
#include "qx_enumerations.h"
#include "qx_memory.h"
#include "qx_scheduler.h"
#include "qx_statics.h"
#include "nalto_logger.h"
#include "tests/utils/log_capture.h"
#include "test_status.h"

namespace endpoint_registry_test {

namespace {

// Forwards to inherited members that set the open state and the id counters, so a test can open or
// close the registry and pick the next number without starting a server.
class OpenableEndpoint : public QxServerEndpoint {
public:
    void setOpen(bool open) { setOpenState(open); }
    // The values are the last numbers handed out, not the next ones: after setCounters(0,
    // 0xFFFFFFFF) the next subscription number is the one following 0xFFFFFFFF.
    void setCounters(unsigned int session, unsigned int subscription) { setIdCounters(session, subscription); }
};

// The crypto provider, thumbprint and rejected-certificate store, with a switch that makes the provider fail.
class FakeStack : public FoundationStack {
public:
    // Each request is counted before the switch is looked at, so failed requests count too. On
    // failure the output pointer is nulled, so the caller gets no provider along with the bad
    // status. The counter and the switch are atomic because numbers are drawn from several threads
    // in the concurrent tests.
    tagEnumStatusCode getCryptoProvider(OpcUa_CryptoProvider*& provider, const std::string& policy) override {
        ++providerRequests;
        if (failProvider) {
            provider = nullptr;
            return QxStatus(OpcUa_BadSecurityPolicyRejected);
        }
        return FoundationStack::getCryptoProvider(provider, policy);
    }
    // Copies the bytes into a string of its own, so a test can compare them after the stack's
    // certificate has been cleared. The pointer is read unchecked: the tests that pass no
    // certificate rely on the endpoint not calling this.
    void storeRejectedCertificate(const OpcUa_ByteString* certificate) override {
        std::lock_guard<std::mutex> guard(mutex);
        rejected.emplace_back(reinterpret_cast<const char*>(certificate->Data), certificate->Length);
    }
    // A fixed text whatever the certificate is, so that the channel tests can write out the whole
    // expected slot record, with "aa bb" in the thumbprint's place.
    std::string getCertificateThumbPrint(const OpcUa_ByteString*) override { return "aa bb"; }

    std::atomic<bool> failProvider{false};
    std::atomic<int> providerRequests{0};
    std::mutex mutex;
    std::vector<std::string> rejected;
};

// Keeps each removal notice as a pair, so a test can see both that a notice came and which session
// number it carried. The number is read back from the session's NodeId, which therefore has to be
// numeric.
class RecordingDiagnostics : public QxServerDiagnostics {
public:
    void onSubscriptionRemoved(const NodeIdStruct& sessionId, unsigned int id) override {
        std::lock_guard<std::mutex> guard(mutex);
        removed.emplace_back(sessionId.getNumeric(), id);
    }
    std::mutex mutex;
    std::vector<std::pair<unsigned int, unsigned int>> removed;  // session number, subscription id
};

// Adds nothing to the base class but a constructor from a bare number. The stop-publishing count
// that the tests read is the base class's own.
class CountingSubscription : public QxServerSubscription {
public:
    explicit CountingSubscription(unsigned int id) : QxServerSubscription(id) {}
};

// What the endpoint slots received.
struct SlotCalls {
    // The digit before the colon is the slot's number, and the order of the entries is the order
    // of the calls, so comparing the whole vector checks both which slots ran and in what
    // sequence.
    std::vector<std::string> calls;  // "slot:arguments"
    // Returned by the two deciding slots 1 and 2. Slot 4 answers Good whatever is set here.
    unsigned int answer = OpcUa_Good;
    bool revisionSeen = false;
    // Only compared by address, and no reference is taken, so it must not be followed after the
    // session is gone.
    QxServerSession* session = nullptr;
};
// The callbacks are plain functions and ignore their first argument, so they reach the running
// test's record through this global. The fixture points it at its own member in SetUp and nulls it
// in TearDown, after the callback table has been emptied.
SlotCalls* g_slots = nullptr;

// Slot 2, which every addSession on an open endpoint goes through. The lock covers the shared
// vector, since the concurrent tests add sessions from several threads at once; the other slots
// have no such lock and are used from one thread at a time.
unsigned int OnCreateSession(void*, void* session) {
    static std::mutex mutex;  // sessions are added from several threads
    std::lock_guard<std::mutex> guard(mutex);
    g_slots->calls.push_back("2");
    if (session != nullptr) {
        // The timeout may be revised only during this call.
        g_slots->revisionSeen =
            code(static_cast<QxServerSession*>(session)->setTimeout_API(5000.0)) == OpcUa_Good;
    }
    return g_slots->answer;
}
// Slot 1. It sets the group to 3 even when its answer is a refusal, which lets a test see that the
// output argument reaches the caller independently of the status.
unsigned int OnAuthenticate(void*, UserIdentityTokenStruct*, SignatureDataStruct*, void* session,
                            ApplicationDescriptionStruct*, unsigned int* group) {
    g_slots->calls.push_back("1");
    g_slots->session = static_cast<QxServerSession*>(session);
    *group = 3;
    return g_slots->answer;
}
// Slot 4. It records status, certificate length, policy and mode; the three bytes "DER" in mode 3
// end up as "4:<status>:3:<policy>:3". The policy is appended as a C string, so it must not be
// null here.
unsigned int OnInvalidCertificate(void*, unsigned int status, const ByteStringStruct* certificate, const char* policy,
                                  unsigned int mode) {
    g_slots->calls.push_back("4:" + std::to_string(status) + ":" + std::to_string(certificate->getLength()) + ":" +
                             policy + ":" + std::to_string(mode));
    return OpcUa_Good;
}
// Slot 5. All arguments go into one string, so a swapped pair shows up in the comparison.
// std::to_string prints a double with six decimals, which is why a lifetime of 0 is expected as
// "0.000000".
void OnChannelOpened(void*, unsigned int status, const char* channel, const ByteStringStruct* certificate,
                     const char* thumbprint, unsigned int requestType, const char* policy, unsigned int mode,
                     double lifetime) {
    g_slots->calls.push_back("5:" + std::to_string(status) + ":" + channel + ":" +
                             std::to_string(certificate->getLength()) + ":" + thumbprint + ":" +
                             std::to_string(requestType) + ":" + policy + ":" + std::to_string(mode) + ":" +
                             std::to_string(lifetime));
}
// Slot 6. The two texts are named only by position, because their order is what the test checks:
// the endpoint's method takes the channel id first, while the slot receives the audit entry id
// first.
void OnSessionCreated(void*, unsigned int, const char* first, const char* second, const ByteStringStruct*,
                      const char* thumbprint, void*) {
    g_slots->calls.push_back(std::string("6:") + first + ":" + second + ":" + thumbprint);
}
void OnUrlMismatch(void*, unsigned int, const char* first, const char* second, const ByteStringStruct*, const char*,
                   void*, const char* url) {
    g_slots->calls.push_back(std::string("7:") + first + ":" + second + ":" + url);
}
// Slot 8. The session's NodeId is left out of the record and not touched, since the tests pass
// null for it.
void OnSessionActivated(void*, unsigned int, const NodeIdStruct*, const char* audit, unsigned int count,
                        SignedSoftwareCertificateStruct*, UserIdentityTokenStruct*) {
    g_slots->calls.push_back(std::string("8:") + audit + ":" + std::to_string(count));
}
// Slot 3. The request is completed inside the callback, so a caller can look at its state as soon
// as the endpoint's call returns, with no waiting.
void OnDeleteSession(void*, void* request) {
    g_slots->calls.push_back("3");
    static_cast<QxServerDeleteSessionRequest*>(request)->complete_API();
}

// Casts a callback to the table's generic function type. The compiler can no longer check the
// signature after this, so the parameters of the functions above have to match what the endpoint
// calls them with.
template <class Function>
QxServerSlotFunction Slot(Function function) {
    return reinterpret_cast<QxServerSlotFunction>(function);
}

// Counts records whose level and whole text both match. Comparing the result with 1 proves that
// the message was written and also that it was not written twice.
size_t Count(LogCapture& log, const std::string& text, unsigned int level) {
    size_t count = 0;
    for (const CapturedRecord& record : log.records())
        if (record.level == level && record.message == text) ++count;
    return count;
}

// Looks for a prefix at any level, for messages whose end varies. A record shorter than the prefix
// does not match, because compare then works on fewer characters and reports a difference.
bool Logged(LogCapture& log, const std::string& prefix) {
    for (const CapturedRecord& record : log.records())
        if (record.message.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
}

// Reports failure and leaves the byte string as it was, while ShortNonce below reports success but
// delivers too few bytes. Together they cover both ways in which a source can fall short.
tagEnumStatusCode FailingNonce(OpcUa_ByteString&) { return QxStatus(OpcUa_BadInternalError); }
tagEnumStatusCode ShortNonce(OpcUa_ByteString& nonce) {
    // Taken from the stack's allocator because the bytes travel in a stack byte string, which is
    // cleared with the stack's matching free.
    nonce.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(8));
    memset(nonce.Data, 0xAB, 8);
    nonce.Length = 8;
    return QxStatus(OpcUa_Good);
}

// A stack NodeId that clears itself.
struct Token {
    OpcUa_NodeId id;
    Token() { OpcUa_NodeId_Initialize(&id); }
    ~Token() { OpcUa_NodeId_Clear(&id); }
    // A copy would hold the same body pointer, and both destructors would then free it.
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;
    // Reads the identifier as a byte string without looking at its type, so it may be called only
    // on an opaque id that has a body.
    std::string bytes() const {
        return std::string(reinterpret_cast<const char*>(id.Identifier.ByteString.Data), id.Identifier.ByteString.Length);
    }
    // Replaces whatever the id held before, so the old body is cleared first or it would leak. For
    // empty data nothing is allocated: the body pointer stays null and the length is 0. The
    // namespace is free to choose, which allows a correct body under a wrong namespace.
    void setOpaque(unsigned short ns, const std::string& data) {
        OpcUa_NodeId_Clear(&id);
        id.IdentifierType = OpcUa_IdentifierType_Opaque;
        id.NamespaceIndex = ns;
        if (!data.empty()) {
            id.Identifier.ByteString.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(data.size()));
            memcpy(id.Identifier.ByteString.Data, data.data(), data.size());
        }
        id.Identifier.ByteString.Length = static_cast<OpcUa_Int32>(data.size());
    }
};

// Gives each test an open endpoint of its own, with the process-wide application, stack,
// diagnostics and callback table replaced by the test's objects. Because these are globals,
// whatever SetUp or a test body changes has to be undone in TearDown, or the next test would
// inherit it.
class RegistryTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(code(Statics::init()), OpcUa_Good);
        QxApplication::m_instance = m_app.get();
        // The stack that was installed before is kept, so that TearDown can put it back in place
        // of the fake.
        m_previousStack = FoundationStack::m_instance;
        FoundationStack::m_instance = m_stack.get();
        m_diagnostics = new RecordingDiagnostics();
        QxServerDiagnostics::setInstance(m_diagnostics.get());
        g_slots = &m_slots;
        // An empty slot 2 makes the endpoint refuse every session, so the fixture fills it even
        // for tests that do not look at the callbacks.
        s_QxServerCallbacks.m_QxSEndpointOnCreateSession = Slot(OnCreateSession);
        m_endpoint->setOpen(true);
    }
    // The order matters. The callback table is emptied before g_slots is nulled, so no slot can
    // run on a null record. The endpoint is let go while the diagnostics and the fake stack are
    // still installed, since removing its entries may use them. The library's statics go last,
    // after the objects that were built on them.
    void TearDown() override {
        memset(&s_QxServerCallbacks, 0, sizeof(s_QxServerCallbacks));
        g_slots = nullptr;
        // The source is static and would outlive the endpoint, so a test that installed a failing
        // one must not hand it on to the next test.
        QxServerEndpoint::setNonceSource(nullptr);
        m_endpoint = nullptr;
        QxServerDiagnostics::setInstance(nullptr);
        m_diagnostics = nullptr;
        FoundationStack::m_instance = m_previousStack;
        m_stack = nullptr;
        m_previousStack = nullptr;
        QxApplication::m_instance = nullptr;
        m_app = nullptr;
        Statics::uninit();
    }

    // A session with a fresh number and token, registered with the endpoint.
    KwCmnPointer<QxServerSession> registered(Token& token) {
        // The number and the token are set before addSession, so the session is complete when the
        // registry publishes it and can be found by its token at once. The checks are EXPECT and
        // not ASSERT because a fatal assertion needs a function returning void. The returned
        // pointer keeps the session alive for the caller, even after it has been removed from the
        // registry.
        KwCmnPointer<QxServerSession> session(new QxServerSession());
        const unsigned int number = m_endpoint->getNextFreeSessionId();
        session->setSessionNumber(number);
        EXPECT_EQ(code(QxServerEndpoint::sessionIdToAuthToken(number, token.id)), OpcUa_Good);
        NodeIdStruct stored;
        EXPECT_EQ(code(stored.set(token.id)), OpcUa_Good);
        session->setAuthenticationToken(stored);
        EXPECT_EQ(code(m_endpoint->addSession(session.get())), OpcUa_Good);
        return session;
    }

    LogCapture m_log;
    SlotCalls m_slots;
    KwCmnPointer<QxApplication> m_app{new QxApplication()};
    KwCmnPointer<FakeStack> m_stack{new FakeStack()};
    KwCmnPointer<FoundationStack> m_previousStack;
    KwCmnPointer<RecordingDiagnostics> m_diagnostics;
    KwCmnPointer<OpenableEndpoint> m_endpoint{new OpenableEndpoint()};
};

// ------------------------------------------------------------ tokens and numbers

TEST_F(RegistryTest, TokenIsAnOpaqueNonceCarryingTheNumberLeastSignificantFirst) {
    // The number is chosen so that each of its bytes is different: 0x04030201, least significant
    // byte first, must appear as 01 02 03 04. Any other byte order gives another prefix.
    Token first, second;
    ASSERT_EQ(code(QxServerEndpoint::sessionIdToAuthToken(0x04030201u, first.id)), OpcUa_Good);
    ASSERT_EQ(code(QxServerEndpoint::sessionIdToAuthToken(0x04030201u, second.id)), OpcUa_Good);
    EXPECT_EQ(first.id.IdentifierType, OpcUa_IdentifierType_Opaque);
    EXPECT_EQ(first.id.NamespaceIndex, 0);
    // The number takes four of the bytes, so at least 28 random ones remain to tell apart two
    // tokens of the same number.
    ASSERT_GE(first.id.Identifier.ByteString.Length, 32);
    EXPECT_EQ(first.bytes().substr(0, 4), std::string("\x01\x02\x03\x04", 4));
    EXPECT_EQ(QxServerEndpoint::authTokenToSessionId(first.id), 0x04030201u);
    // The same number twice: only the first four bytes agree.
    EXPECT_EQ(second.bytes().substr(0, 4), first.bytes().substr(0, 4));
    EXPECT_NE(second.bytes().substr(4), first.bytes().substr(4));
}

TEST_F(RegistryTest, WithoutARandomSourceNoTokenIsMade) {
    // A token of the number alone would be guessable: the failure is answered instead.
    for (QxServerEndpoint::NonceSource source : {&FailingNonce, &ShortNonce}) {
        QxServerEndpoint::setNonceSource(source);
        Token token;
        // ShortNonce answers Good, so this passes for it only if the endpoint checks the length of
        // what it got and not just the status.
        EXPECT_TRUE(QxStatusIsBad(QxServerEndpoint::sessionIdToAuthToken(7, token.id)));
        // A failure must not leave a half-made token behind. The id then also reads back as 0, a
        // value that is never given to a session, so it cannot be mistaken for a number.
        EXPECT_EQ(token.id.Identifier.ByteString.Data, nullptr);
        EXPECT_EQ(QxServerEndpoint::authTokenToSessionId(token.id), 0u);
    }
}

TEST_F(RegistryTest, SessionNumbersAreRandomAndConsecutiveOnlyWithoutTheProvider) {
    Token a, b;
    KwCmnPointer<QxServerSession> first = registered(a);
    KwCmnPointer<QxServerSession> second = registered(b);
    const unsigned int n1 = first->getSessionNumber(), n2 = second->getSessionNumber();
    EXPECT_NE(n1, 0u);
    EXPECT_NE(n2, 0u);
    EXPECT_NE(n1, n2);
    // At least one provider request per number. It is a lower bound because drawing again, after a
    // 0 or a number already taken, would ask more often.
    EXPECT_GE(m_stack->providerRequests.load(), 2);
    // Tokens of sessions made one after the other differ beyond their numbers.
    EXPECT_NE(a.bytes().substr(4), b.bytes().substr(4));

    // With the provider the counter is replaced by random bytes, not merely incremented.
    m_endpoint->setCounters(1000, 0);
    // An increment would give exactly 1001. A random number could hit it too, but only once in
    // about four billion runs.
    EXPECT_NE(m_endpoint->getNextFreeSessionId(), 1001u);

    // From here on the counter alone decides, which makes the results predictable: 0xFFFFFFFE is
    // followed by 0xFFFFFFFF, and the next step wraps to 0 and moves on to 1.
    m_stack->failProvider = true;
    m_endpoint->setCounters(0xFFFFFFFEu, 0);
    EXPECT_EQ(m_endpoint->getNextFreeSessionId(), 0xFFFFFFFFu);
    EXPECT_EQ(m_endpoint->getNextFreeSessionId(), 1u);  // 0 is skipped
    // A registered number is skipped.
    m_endpoint->setCounters(n1 - 1, 0);
    // The counter starts just below n1, so n1 comes up first and is passed over. With n1 = 500 and
    // n2 = 900 the answer is 501; if the random n2 happened to be 501, that would be passed over
    // as well and the answer would be 502.
    EXPECT_EQ(m_endpoint->getNextFreeSessionId(), n1 + 1 == n2 ? n1 + 2 : n1 + 1);
}

TEST_F(RegistryTest, SubscriptionNumbersWrapSkippingZeroAndRegisteredOnes) {
    // The step after 0xFFFFFFFF overflows to 0, which is not a valid number, so 1 is expected.
    m_endpoint->setCounters(0, 0xFFFFFFFFu);
    EXPECT_EQ(m_endpoint->getNextFreeSubscriptionId(), 1u);
    KwCmnPointer<QxServerSubscription> one(new CountingSubscription(1));
    ASSERT_EQ(code(m_endpoint->addSubscription(one.get())), OpcUa_Good);
    m_endpoint->setCounters(0, 0xFFFFFFFFu);
    // The same wrap again, but now 1 is registered and 2 is the first free number. The next call
    // gives 3 although 2 was never registered: handing out a number moves the counter on, so two
    // callers do not get the same one.
    EXPECT_EQ(m_endpoint->getNextFreeSubscriptionId(), 2u);
    EXPECT_EQ(m_endpoint->getNextFreeSubscriptionId(), 3u);
}

// ------------------------------------------------------------ finding sessions

TEST_F(RegistryTest, OnlyTheWholeTokenFindsItsSession) {
    Token token;
    KwCmnPointer<QxServerSession> session = registered(token);
    EXPECT_EQ(m_endpoint->getSession(token.id).get(), session.get());

    const std::string number = token.bytes().substr(0, 4);
    std::string otherTail = token.bytes();
    // Flips the lowest bit of the last byte. The length and the leading number stay right, so only
    // a comparison of the whole token can tell the two apart.
    otherTail[otherTail.size() - 1] ^= 1;
    struct Case {
        const char* name;
        unsigned short ns;
        std::string data;
        // Tells two kinds of refusal apart. If the four leading bytes name a registered session
        // but the rest is wrong, the look-up returns null without a record. If no number can be
        // read, as with three bytes or a foreign namespace, it becomes 0 and "id not found 0" is
        // logged.
        bool notFoundRecord;  // the number is unknown
    } cases[] = {
        {"tail differs", 0, otherTail, false},
        {"number alone", 0, number, false},
        {"longer", 0, token.bytes() + "x", false},
        {"namespace 1", 1, token.bytes(), true},
        {"empty", 0, "", true},
        {"three bytes", 0, number.substr(0, 3), true},
        {"a million bytes", 0, number + std::string(1000000 - 4, '\x5A'), false},
    };
    for (const Case& c : cases) {
        // Cleared for each case, because the count below must cover this look-up alone.
        m_log.clear();
        Token hostile;
        hostile.setOpaque(c.ns, c.data);
        EXPECT_TRUE(m_endpoint->getSession(hostile.id).isNull()) << c.name;
        EXPECT_EQ(Count(m_log, "Failed to get session: id not found 0", NaltoUtil::TraceLevel::Error), c.notFoundRecord ? 1u : 0u) << c.name;
        if (!c.notFoundRecord) {
            EXPECT_FALSE(Logged(m_log, "Failed to get session")) << c.name;
        }
    }

    // Other identifier types, and a body that claims bytes it does not have.
    Token numeric;
    numeric.id.IdentifierType = OpcUa_IdentifierType_Numeric;
    // The session's real number in a numeric id: it names the right session, yet only an opaque
    // token may find one.
    numeric.id.Identifier.Numeric = session->getSessionNumber();
    EXPECT_TRUE(m_endpoint->getSession(numeric.id).isNull());
    Token text;
    text.id.IdentifierType = OpcUa_IdentifierType_String;
    OpcUa_String_AttachCopy(&text.id.Identifier.String, "abcdefgh");
    EXPECT_TRUE(m_endpoint->getSession(text.id).isNull());
    Token guid;
    guid.id.IdentifierType = OpcUa_IdentifierType_Guid;
    EXPECT_TRUE(m_endpoint->getSession(guid.id).isNull());
    // A plain NodeId and not a Token, since there is nothing to free: it claims 32 bytes while its
    // pointer is null. Both the look-up and the conversion have to notice the null pointer before
    // they read the bytes.
    OpcUa_NodeId nullBody;
    OpcUa_NodeId_Initialize(&nullBody);
    nullBody.IdentifierType = OpcUa_IdentifierType_Opaque;
    nullBody.Identifier.ByteString.Length = 32;
    EXPECT_TRUE(m_endpoint->getSession(nullBody).isNull());
    EXPECT_EQ(QxServerEndpoint::authTokenToSessionId(nullBody), 0u);

    // Another endpoint's token.
    KwCmnPointer<OpenableEndpoint> other(new OpenableEndpoint());
    // The token is complete and valid, but each endpoint keeps a registry of its own, so it finds
    // nothing here.
    EXPECT_TRUE(other->getSession(token.id).isNull());
}

// ------------------------------------------------------------ adding, listing and removing sessions

/* Requests look their session up without the endpoint's lock, in the table
 * the registry publishes, while sessions come and go under the lock: two
 * threads find a session that stays and look up the numbers of sessions a
 * third thread adds and removes (each found one is held, its number read and
 * let go; the adder drops its own reference right after the removal). A
 * table freed while a reader may still be in it, or a removed session's
 * reference let go before its publish returned, is a race ThreadSanitizer
 * reports (and a use after free under ASan). */
TEST_F(RegistryTest, SessionsAreFoundWithoutTheLockWhileOthersComeAndGo) {
    Token stayingToken;
    KwCmnPointer<QxServerSession> staying = registered(stayingToken);
    // A small set of numbers used over and over, so that the readers ask for exactly those
    // sessions that are coming and going. Their tokens are made beforehand and stay unchanged
    // while the threads run, so reading them needs no lock.
    constexpr unsigned int kFirst = 0x7000, kNumbers = 4;
    std::vector<std::unique_ptr<Token>> churnTokens;
    for (unsigned int n = kFirst; n < kFirst + kNumbers; ++n) {
        churnTokens.emplace_back(new Token());
        ASSERT_EQ(code(QxServerEndpoint::sessionIdToAuthToken(n, churnTokens.back()->id)), OpcUa_Good);
    }
    std::atomic<bool> stop{false};
    std::atomic<int> churnFound{0};
    auto reader = [&]() {
        for (int i = 0; i < 1500; ++i) {
            // This session is never removed, so it must be found on each pass, whichever table the
            // reader happens to see. A null here would mean that a table was published incomplete.
            KwCmnPointer<QxServerSession> found = m_endpoint->getSession(stayingToken.id);
            EXPECT_EQ(found.get(), staying.get());
            const Token& other = *churnTokens[static_cast<size_t>(i) % kNumbers];
            KwCmnPointer<QxServerSession> churn = m_endpoint->getSession(other.id);
            // Null is a valid outcome, because the session may not be there at this moment. If
            // there is one, the pointer holds a reference, and reading the number checks that the
            // object is still alive after a removal on the other thread.
            if (!churn.isNull()) {
                EXPECT_GE(churn->getSessionNumber(), kFirst);
                churnFound.fetch_add(1);
            }
        }
    };
    std::thread changer([&]() {
        // The stop flag is looked at only between rounds, so each added session is removed again
        // before the thread ends. That is why exactly one session can be expected afterwards.
        for (unsigned int round = 0; !stop.load(); ++round) {
            const unsigned int number = kFirst + round % kNumbers;
            KwCmnPointer<QxServerSession> session(new QxServerSession());
            session->setSessionNumber(number);
            NodeIdStruct stored;
            EXPECT_EQ(code(stored.set(churnTokens[round % kNumbers]->id)), OpcUa_Good);
            session->setAuthenticationToken(stored);
            EXPECT_EQ(code(m_endpoint->addSession(session.get())), OpcUa_Good);
            // Gives the readers a chance to run while the session is registered; without it the
            // add and the removal would mostly follow each other unseen.
            std::this_thread::yield();
            EXPECT_EQ(code(m_endpoint->removeSession(number)), OpcUa_Good);
        }
    });
    std::thread first(reader), second(reader);
    first.join();
    second.join();
    // Set only after both readers have finished their fixed number of passes, so the registry
    // keeps changing for as long as they read.
    stop.store(true);
    changer.join();
    EXPECT_EQ(m_endpoint->getSessionCount(), 1u);
    EXPECT_EQ(m_endpoint->getSession(stayingToken.id).get(), staying.get());
    for (const auto& token : churnTokens) EXPECT_TRUE(m_endpoint->getSession(token->id).isNull());
    // Not asserted: how often a reader met a churning session depends on the scheduling.
    std::printf("churning sessions found by the readers: %d\n", churnFound.load());
}

/* The table follows every change of the registry, and without one (the last
 * session gone) the look-up asks the map. */
TEST_F(RegistryTest, TheLookUpTableFollowsAddsAndRemovals) {
    Token first, second;
    KwCmnPointer<QxServerSession> one = registered(first);
    EXPECT_EQ(m_endpoint->getSession(first.id).get(), one.get());
    // The second token has not been filled yet, so this look-up uses an empty id. It must return
    // null and leave the first session findable.
    EXPECT_TRUE(m_endpoint->getSession(second.id).isNull());
    KwCmnPointer<QxServerSession> two = registered(second);
    EXPECT_EQ(m_endpoint->getSession(first.id).get(), one.get());
    EXPECT_EQ(m_endpoint->getSession(second.id).get(), two.get());
    ASSERT_EQ(code(m_endpoint->removeSession(one->getSessionNumber())), OpcUa_Good);
    EXPECT_TRUE(m_endpoint->getSession(first.id).isNull());
    EXPECT_EQ(m_endpoint->getSession(second.id).get(), two.get());
    // A refused add (a duplicate number) leaves the table as it was.
    KwCmnPointer<QxServerSession> twin(new QxServerSession());
    twin->setSessionNumber(two->getSessionNumber());
    // The duplicate is refused although the application's slot accepted it. The look-up below
    // would return the twin, or nothing, if the table had been replaced before the number was
    // checked.
    EXPECT_EQ(code(m_endpoint->addSession(twin.get())), OpcUa_BadInternalError);
    EXPECT_EQ(m_endpoint->getSession(second.id).get(), two.get());
    ASSERT_EQ(code(m_endpoint->removeSession(two->getSessionNumber())), OpcUa_Good);
    EXPECT_TRUE(m_endpoint->getSession(second.id).isNull());
}

TEST_F(RegistryTest, AddingAsksTheApplicationWithRevisionOnAndRefusesClosedOrDuplicates) {
    KwCmnPointer<QxServerSession> session(new QxServerSession());
    session->setSessionNumber(42);
    ASSERT_EQ(code(m_endpoint->addSession(session.get())), OpcUa_Good);
    EXPECT_TRUE(m_slots.revisionSeen);
    EXPECT_EQ(session->getTimeout(), 5000.0);
    // Revision ends with the call.
    EXPECT_EQ(code(session->setTimeout_API(1.0)), OpcUa_BadInvalidState);

    // The same number again: the newcomer is refused and deleted; the application that accepted it hears so.
    s_QxServerCallbacks.m_QxSEndpointOnDeleteSession = Slot(OnDeleteSession);
    m_slots.calls.clear();
    KwCmnPointer<QxServerSession> twin(new QxServerSession());
    twin->setSessionNumber(42);
    // The count is static and covers the whole process, so only its change can be tested.
    const unsigned long long started = QxServerDeleteSessionTransaction::getStartedCount();
    EXPECT_EQ(code(m_endpoint->addSession(twin.get())), OpcUa_BadInternalError);
    EXPECT_EQ(QxServerDeleteSessionTransaction::getStartedCount(), started + 1);
    EXPECT_TRUE(twin->isScheduledForRemoval());
    // Slot 2 comes before slot 3: the application is asked first, the duplicate is noticed
    // afterwards, and the session it has just accepted is then reported as deleted.
    EXPECT_EQ(m_slots.calls, (std::vector<std::string>{"2", "3"}));
    EXPECT_TRUE(twin->getEndpoint().isNull());
    EXPECT_EQ(m_endpoint->getSessionCount(), 1u);

    // The application's refusal keeps the session out.
    m_slots.answer = OpcUa_BadTooManySessions;
    KwCmnPointer<QxServerSession> refused(new QxServerSession());
    refused->setSessionNumber(43);
    EXPECT_EQ(code(m_endpoint->addSession(refused.get())), OpcUa_BadTooManySessions);
    m_endpoint->setOpen(false);
    // The slot accepts again, so the closed state is the only reason left for the refusal that
    // follows.
    m_slots.answer = OpcUa_Good;
    EXPECT_EQ(code(m_endpoint->addSession(refused.get())), OpcUa_BadInvalidState);
    EXPECT_EQ(m_endpoint->getSessionCount(), 1u);
}

TEST_F(RegistryTest, RemovingTwiceAnswersSessionIdInvalidWithAWarning) {
    Token token;
    KwCmnPointer<QxServerSession> session = registered(token);
    ASSERT_NE(Scheduler::instance(true), nullptr);  // the running application's, which sessions only use
    ASSERT_EQ(code(session->startTimeoutAction()), OpcUa_Good);
    const unsigned int number = session->getSessionNumber();
    // Removal has to take the timeout action out of the scheduler as well. The second attempt,
    // made by hand below, fails because the action is no longer there; otherwise it would still
    // fire for a session that has been removed.
    ASSERT_EQ(code(m_endpoint->removeSession(number)), OpcUa_Good);
    // The timeout action left the scheduler already.
    EXPECT_EQ(code(Scheduler::instance(true)->removeAction(session->getTimeoutAction())), OpcUa_BadInternalError);
    EXPECT_TRUE(m_endpoint->getSession(token.id).isNull());
    EXPECT_EQ(code(m_endpoint->removeSession(number)), OpcUa_BadSessionIdInvalid);
    EXPECT_EQ(Count(m_log, "QxServerEndpoint::removeSession session not found " + std::to_string(number), NaltoUtil::TraceLevel::Warning), 1u);
}

TEST_F(RegistryTest, SessionListIsInNumberOrderWithOneReferenceEach) {
    // Starts at a value that is neither 0 nor a real count, to show that the failing call writes
    // the count and does not leave it alone.
    unsigned int count = 99;
    EXPECT_EQ(code(m_endpoint->getSessions_API(&count, nullptr)), OpcUa_BadOutOfMemory);
    EXPECT_EQ(count, 0u);
    std::vector<KwCmnPointer<QxServerSession>> sessions;
    // Added out of order on purpose: the list must come back as 10, 20, 30, sorted by number and
    // not by time of arrival.
    for (unsigned int number : {30u, 10u, 20u}) {
        sessions.emplace_back(new QxServerSession());
        sessions.back()->setSessionNumber(number);
        ASSERT_EQ(code(m_endpoint->addSession(sessions.back().get())), OpcUa_Good);
    }
    const int before = sessions[0]->getRefCount();
    void** array = nullptr;
    ASSERT_EQ(code(m_endpoint->getSessions_API(&count, &array)), OpcUa_Good);
    ASSERT_EQ(count, 3u);
    // The list holds one reference for each session, and the caller owns it: it has to release
    // every entry and then free the array itself with QxFreeMemory. The last check of this test
    // shows that the count is back where it started.
    EXPECT_EQ(sessions[0]->getRefCount(), before + 1);
    std::vector<unsigned int> numbers;
    for (unsigned int i = 0; i < count; ++i) {
        QxServerSession* session = static_cast<QxServerSession*>(array[i]);
        numbers.push_back(session->getSessionNumber());
        session->release();
    }
    QxFreeMemory(array);
    EXPECT_EQ(numbers, (std::vector<unsigned int>{10, 20, 30}));
    EXPECT_EQ(sessions[0]->getRefCount(), before);
}

// The budgets of unactivated sessions look only at the sessions the registry
// keeps apart as not activated yet: those must be exactly the registered,
// unactivated ones that are not being removed, through registration,
// activation, removal and a number registered again.
TEST_F(RegistryTest, UnactivatedSessionsAreKeptApartThroughActivationAndRemoval) {
    // Returns only the numbers, in the order the registry gives them, so that the steps below can
    // compare with a plain list.
    auto waiting = [this] {
        std::vector<unsigned int> numbers;
        for (const KwCmnPointer<QxServerSession>& each : m_endpoint->getUnactivatedSessions())
            numbers.push_back(each->getSessionNumber());
        return numbers;
    };
    std::vector<KwCmnPointer<QxServerSession>> sessions;
    auto add = [&](unsigned int number, bool activated) {
        sessions.emplace_back(new QxServerSession());
        sessions.back()->setSessionNumber(number);
        // The flag is set before registration, so an activated session must be left out from the
        // start and not only when the flag changes later.
        sessions.back()->setActivated(activated);
        EXPECT_EQ(code(m_endpoint->addSession(sessions.back().get())), OpcUa_Good);
        return sessions.back();
    };
    EXPECT_TRUE(waiting().empty());
    KwCmnPointer<QxServerSession> s30 = add(30, false);
    KwCmnPointer<QxServerSession> s10 = add(10, false);
    add(20, true);
    KwCmnPointer<QxServerSession> s40 = add(40, false);
    EXPECT_EQ(waiting(), (std::vector<unsigned int>{10, 30, 40}));

    // Nothing is called on the endpoint here. The change is made on the session, and the
    // registry's answer has to follow it.
    s30->setActivated(true);
    EXPECT_EQ(waiting(), (std::vector<unsigned int>{10, 40}));
    // Being scheduled for removal is enough to leave the waiting sessions, although 40 is still
    // registered until the removal two lines further down.
    s40->setScheduledForRemoval(true);
    EXPECT_EQ(waiting(), (std::vector<unsigned int>{10}));
    ASSERT_EQ(code(m_endpoint->removeSession(40)), OpcUa_Good);
    ASSERT_EQ(code(m_endpoint->removeSession(10)), OpcUa_Good);
    EXPECT_TRUE(waiting().empty());

    // A number given again is a new session, waiting again; the old one is not handed out.
    KwCmnPointer<QxServerSession> again = add(10, false);
    const std::vector<KwCmnPointer<QxServerSession>> found = m_endpoint->getUnactivatedSessions();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].get(), again.get());
    // Sessions 30 and 20 were never removed and 10 was registered again, which makes three. Only
    // the new 10 is waiting, since the other two are activated.
    EXPECT_EQ(m_endpoint->getSessionCount(), 3u);
}

// ------------------------------------------------------------ subscriptions

TEST_F(RegistryTest, SubscriptionRegistryChecksStateAndNumbers) {
    // The session is never registered with the endpoint. It is there only so that the removal
    // notice has a session number to carry.
    KwCmnPointer<QxServerSession> session(new QxServerSession());
    session->setSessionNumber(77);
    KwCmnPointer<QxServerSubscription> subscription(new CountingSubscription(5));
    subscription->setSession(session.get());
    ASSERT_EQ(code(m_endpoint->addSubscription(subscription.get())), OpcUa_Good);
    KwCmnPointer<QxServerSubscription> twin(new CountingSubscription(5));
    EXPECT_EQ(code(m_endpoint->addSubscription(twin.get())), OpcUa_BadInternalError);
    EXPECT_EQ(Count(m_log, "A subscription with that ID already exists, id = 5", NaltoUtil::TraceLevel::Error), 1u);
    EXPECT_EQ(m_endpoint->getSubscription(5).get(), subscription.get());

    EXPECT_EQ(code(m_endpoint->removeSubscription(6)), OpcUa_BadSubscriptionIdInvalid);
    ASSERT_EQ(code(m_endpoint->removeSubscription(5)), OpcUa_Good);
    // Removal also stops the subscription's publishing, exactly once; the test still holds its own
    // reference and can ask for the count afterwards.
    EXPECT_EQ(subscription->getStopPublishingCount(), 1u);
    ASSERT_EQ(m_diagnostics->removed.size(), 1u);
    EXPECT_EQ(m_diagnostics->removed[0], std::make_pair(77u, 5u));
    EXPECT_EQ(m_endpoint->getSubscriptionCount(), 0u);
    // The link was made by hand and is undone by hand, since the registry was not the one that set
    // it.
    subscription->setSession(nullptr);

    // A subscription without session is removed without a diagnostics notice.
    KwCmnPointer<QxServerSubscription> lone(new CountingSubscription(8));
    ASSERT_EQ(code(m_endpoint->addSubscription(lone.get())), OpcUa_Good);
    ASSERT_EQ(code(m_endpoint->removeSubscription(8)), OpcUa_Good);
    EXPECT_EQ(m_diagnostics->removed.size(), 1u);

    m_endpoint->setOpen(false);
    // The number 8 is free again after the removal above, so the refusal can come only from the
    // closed state.
    EXPECT_EQ(code(m_endpoint->addSubscription(lone.get())), OpcUa_BadInvalidState);
}

// The session's lock comes before the lifetime lock. Removing a subscription
// holds the lifetime lock while it reports the removal with the session's id:
// that id must not be asked of the session then (ThreadSanitizer sees the
// reversed pair here even when no second thread happens to wait on it).
TEST_F(RegistryTest, RemovingASubscriptionKeepsTheSessionLockBeforeTheLifetimeLock) {
    KwCmnPointer<QxServerSession> session(new QxServerSession());
    session->setSessionNumber(41);
    KwCmnPointer<QxServerSubscription> subscription(new CountingSubscription(9));
    subscription->setSession(session.get());
    ASSERT_EQ(code(m_endpoint->addSubscription(subscription.get())), OpcUa_Good);
    // This thread takes both locks in the required order and has ended before the removal starts,
    // so the test cannot deadlock. Its purpose is to show the order to ThreadSanitizer, which
    // reports a removal that takes the same two locks the other way round.
    std::thread publisher([&] {
        // The order of Publish and of every service that touches the session's subscriptions.
        NaltoUtil::SyncLock sessionGuard(session->getSessionLock());
        NaltoUtil::SyncLock lifetime(s_LifeTimeSemaphore);
    });
    publisher.join();
    ASSERT_EQ(code(m_endpoint->removeSubscription(9)), OpcUa_Good);
    ASSERT_EQ(m_diagnostics->removed.size(), 1u);
    EXPECT_EQ(m_diagnostics->removed[0], std::make_pair(41u, 9u));
    subscription->setSession(nullptr);
}

/* A monitored item checks its subscription's endpoint while it is created
 * under the lifetime lock; the session's endpoint link must then be readable
 * without the session's lock (taken before the lifetime lock everywhere
 * else), also while another thread moves the session between endpoints. */
TEST_F(RegistryTest, ASubscriptionsEndpointIsReadUnderTheLifetimeLockWithoutTheSessionLock) {
    KwCmnPointer<QxServerSession> session(new QxServerSession());
    session->setSessionNumber(43);
    // Only the link is set, without registering the session, because the link is all that this
    // test reads.
    session->setEndpoint(m_endpoint.get());
    KwCmnPointer<QxServerSubscription> subscription(new CountingSubscription(11));
    subscription->setSession(session.get());
    std::thread publisher([&] {
        NaltoUtil::SyncLock sessionGuard(session->getSessionLock());
        NaltoUtil::SyncLock lifetime(s_LifeTimeSemaphore);
    });
    publisher.join();
    std::atomic<bool> done{false};
    std::thread mover([&] {
        // Each pass ends with the endpoint set again, and the stop flag is checked only between
        // passes. So however early the thread stops, the link is in place at the end, as the check
        // after the join requires.
        for (int i = 0; i < 200 && !done.load(); ++i) {
            session->setEndpoint(nullptr);
            session->setEndpoint(m_endpoint.get());
        }
    });
    for (int i = 0; i < 200; ++i) {
        NaltoUtil::SyncLock lifetime(s_LifeTimeSemaphore);
        KwCmnPointer<QxServerEndpoint> seen = subscription->getEndpoint();
        // Null is right if the read falls between the mover's two calls. What must not appear is
        // any third value, and the pointer returned must hold a reference of its own while it is
        // compared.
        EXPECT_TRUE(seen.isNull() || seen.get() == m_endpoint.get());
    }
    done = true;
    mover.join();
    EXPECT_EQ(subscription->getEndpoint().get(), m_endpoint.get());
    subscription->setSession(nullptr);
    session->setEndpoint(nullptr);
}

TEST_F(RegistryTest, ConcurrentRegistrationKeepsMapsAndCountsInStep) {
    m_stack->failProvider = false;
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t) {
        // The thread's index is captured by value, because the loop variable changes, and then
        // ends, while the threads are still running.
        threads.emplace_back([&, t]() {
            for (int i = 0; i < 25; ++i) {
                Token token;
                KwCmnPointer<QxServerSession> session = registered(token);
                if (m_endpoint->getSession(token.id).get() != session.get()) ++mismatches;
                const unsigned int id = m_endpoint->getNextFreeSubscriptionId();
                KwCmnPointer<QxServerSubscription> subscription(new CountingSubscription(id));
                if (code(m_endpoint->addSubscription(subscription.get())) != OpcUa_Good) ++mismatches;
                // Each thread removes the passes whose parity equals its own. Over i = 0 to 24 the
                // threads 0 and 2 remove 13 entries and keep 12, while 1 and 3 remove 12 and keep
                // 13. That leaves 12 + 13 + 12 + 13 = 50 sessions, and as many subscriptions.
                if (i % 2 == t % 2) {
                    if (code(m_endpoint->removeSubscription(id)) != OpcUa_Good) ++mismatches;
                    if (code(m_endpoint->removeSession(session->getSessionNumber())) != OpcUa_Good) ++mismatches;
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(m_endpoint->getSessionCount(), 50u);
    EXPECT_EQ(m_endpoint->getSubscriptionCount(), 50u);
    unsigned int count = 0;
    void** array = nullptr;
    ASSERT_EQ(code(m_endpoint->getSessions_API(&count, &array)), OpcUa_Good);
    EXPECT_EQ(count, 50u);
    for (unsigned int i = 0; i < count; ++i) static_cast<QxServerSession*>(array[i])->release();
    QxFreeMemory(array);
}

/* The server's subscription places stay exact while creations on two
 * endpoints race for the last ones, with the locks a creation and a deletion
 * take (none for the reservation, each endpoint's own lock for its entry):
 * exactly the room left is handed out, every entry's removal gives its place
 * back, and an endpoint that goes with entries left releases them. */
TEST_F(RegistryTest, SubscriptionPlacesStayExactUnderRacingCreationsOnTwoEndpoints) {
    KwCmnPointer<OpenableEndpoint> other(new OpenableEndpoint());
    // Unlike the fixture's endpoint this one starts closed, and a closed endpoint refuses
    // subscriptions.
    other->setOpen(true);
    OpenableEndpoint* endpoints[] = {m_endpoint.get(), other.get()};
    // The count of places is shared by all endpoints of the process, so every limit and every
    // expected value below is given relative to what was held at the start.
    const unsigned int before = QxServerEndpoint::getSubscriptionPlacesHeld();
    const unsigned int room = 20;
    std::atomic<int> granted{0}, mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t]() {
            for (int i = 0; i < 25; ++i) {
                // Four threads with 25 tries each make 100 attempts on 20 places. The limit is
                // passed in, and the check and the taking have to be one step, or two threads
                // could both get the last place.
                if (!QxServerEndpoint::reserveSubscriptionPlace(before + room)) continue;
                ++granted;
                if (QxServerEndpoint::getSubscriptionPlacesHeld() > before + room) ++mismatches;
                OpenableEndpoint* endpoint = endpoints[(t + i) % 2];
                KwCmnPointer<QxServerSubscription> made(new CountingSubscription(endpoint->getNextFreeSubscriptionId()));
                // With true as its second argument the entry takes over the place reserved above,
                // and removing the entry later gives it back. If the add fails there is no entry
                // to do so, and the caller must release the place itself.
                if (code(endpoint->addSubscription(made.get(), true)) != OpcUa_Good) {
                    QxServerEndpoint::releaseSubscriptionPlace();
                    ++mismatches;
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    // Nothing is given back in this phase, so exactly 20 attempts succeed, neither fewer nor more,
    // whatever the scheduling.
    EXPECT_EQ(granted.load(), static_cast<int>(room));
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(m_endpoint->getSubscriptionCount() + other->getSubscriptionCount(), room);
    EXPECT_EQ(QxServerEndpoint::getSubscriptionPlacesHeld(), before + room);

    // Deletions on one endpoint race new creations on both: each freed place is taken at most once.
    std::vector<unsigned int> ids;
    // Collects the numbers of the first endpoint's subscriptions by trying each one up to the
    // counter, since how the 20 entries were split between the endpoints is decided by the race.
    for (unsigned int id = 1; id <= m_endpoint->getNextSubscriptionIdSeed(); ++id)
        if (!m_endpoint->getSubscription(id).isNull()) ids.push_back(id);
    std::atomic<int> regranted{0};
    threads.clear();
    threads.emplace_back([&]() {
        for (unsigned int id : ids)
            if (code(m_endpoint->removeSubscription(id)) != OpcUa_Good) ++mismatches;
    });
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t]() {
            // All places are taken at the start, so a try succeeds only after a removal has freed
            // one. Many tries will find nothing, and how many succeed depends on the timing; hence
            // only an upper bound is checked.
            for (int i = 0; i < 200; ++i) {
                if (!QxServerEndpoint::reserveSubscriptionPlace(before + room)) continue;
                ++regranted;
                OpenableEndpoint* endpoint = endpoints[t];
                KwCmnPointer<QxServerSubscription> made(new CountingSubscription(endpoint->getNextFreeSubscriptionId()));
                if (code(endpoint->addSubscription(made.get(), true)) != OpcUa_Good) {
                    QxServerEndpoint::releaseSubscriptionPlace();
                    ++mismatches;
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_LE(regranted.load(), static_cast<int>(ids.size()));
    const size_t held = m_endpoint->getSubscriptionCount() + other->getSubscriptionCount();
    // With 9 removals and 6 new grants, for instance, 20 - 9 + 6 = 17 entries are held, and the
    // shared count has to agree with the two registries.
    EXPECT_EQ(held, room - ids.size() + static_cast<size_t>(regranted.load()));
    EXPECT_EQ(QxServerEndpoint::getSubscriptionPlacesHeld(), before + held);

    // The other endpoint goes with its entries, and their places with it.
    const size_t left = m_endpoint->getSubscriptionCount();
    // This drops the last reference, so the endpoint is destroyed together with the entries it
    // still has. Only the places of the first endpoint's entries may remain in the count.
    other = nullptr;
    EXPECT_EQ(QxServerEndpoint::getSubscriptionPlacesHeld(), before + left);
}

// ------------------------------------------------------------ callbacks

TEST_F(RegistryTest, EmptyDecidingSlotsAnswerBadAndNameTheSlot) {
    // Empties slot 2 as well, which the fixture had filled.
    memset(&s_QxServerCallbacks, 0, sizeof(s_QxServerCallbacks));
    KwCmnPointer<QxServerSession> session(new QxServerSession());
    unsigned int group = 0;
    // For a slot whose answer decides something, an empty entry must not count as consent, so the
    // generic bad status comes back.
    EXPECT_EQ(code(m_endpoint->authenticate_callback(nullptr, nullptr, session.get(), nullptr, &group)), OpcUa_Bad);
    EXPECT_EQ(code(m_endpoint->onCreateSession_callback(session.get())), OpcUa_Bad);
    ByteStringStruct none;
    EXPECT_EQ(code(m_endpoint->onInvalidCertificate_callback(QxStatus(OpcUa_BadCertificateUntrusted), &none, "",
                                                              static_cast<tagEnumMessageSecurityMode>(3))),
              OpcUa_Bad);
    for (const char* name : {"m_QxSEndpointAuthenticate", "m_QxSEndpointOnCreateSession",
                             "m_QxSEndpointOnInvalidCertificate"})
        EXPECT_EQ(Count(m_log, std::string("Invalid callback handle for ") + name + "!", NaltoUtil::TraceLevel::Error), 1u) << name;
    // Empty informing slots are passed over in silence.
    m_log.clear();
    m_endpoint->onSessionCreated(QxStatus(OpcUa_Good), "1", "a", &none, "", session.get());
    m_endpoint->onUrlMismatch(QxStatus(OpcUa_Good), "1", "a", &none, "", session.get(), "opc.tcp://x");
    m_endpoint->onSessionActivated(QxStatus(OpcUa_Good), nullptr, "a", 0, nullptr, nullptr);
    EXPECT_TRUE(m_log.records().empty());
    // A session added without slot 2 is refused.
    session->setSessionNumber(5);
    EXPECT_EQ(code(m_endpoint->addSession(session.get())), OpcUa_Bad);
    EXPECT_EQ(m_endpoint->getSessionCount(), 0u);
}

TEST_F(RegistryTest, EmptyDeleteSessionSlotStillCompletesTheRequest) {
    KwCmnPointer<QxServerSession> session(new QxServerSession());
    KwCmnPointer<QxServerDeleteSessionRequest> request(new QxServerDeleteSessionRequest(session.get()));
    // Nobody is there to complete the request, so the endpoint does it itself; otherwise whoever
    // waits for the deletion would wait forever. The empty slot is still logged as an error.
    m_endpoint->handleDeleteSession_callback(request);
    EXPECT_EQ(request->getRequestState_API(), RequestState_Completed);
    EXPECT_EQ(Count(m_log, "Invalid callback handle for m_QxSEndpointOnDeleteSession!", NaltoUtil::TraceLevel::Error), 1u);

    s_QxServerCallbacks.m_QxSEndpointOnDeleteSession = Slot(OnDeleteSession);
    KwCmnPointer<QxServerDeleteSessionRequest> handed(new QxServerDeleteSessionRequest(session.get()));
    m_endpoint->handleDeleteSession_callback(handed);
    EXPECT_EQ(m_slots.calls, std::vector<std::string>{"3"});
    EXPECT_EQ(handed->getRequestState_API(), RequestState_Completed);
}

TEST_F(RegistryTest, SlotsPassTheirArgumentsInTheTablesOrder) {
    // Assigned without the cast because this entry of the table has its own function type, so the
    // compiler checks the signature here.
    s_QxServerCallbacks.m_QxSEndpointAuthenticate = OnAuthenticate;
    s_QxServerCallbacks.m_QxSEndpointOnSessionCreated = Slot(OnSessionCreated);
    s_QxServerCallbacks.m_QxSEndpointOnUrlMismatch = Slot(OnUrlMismatch);
    s_QxServerCallbacks.m_QxSEndpointOnSessionActivated = Slot(OnSessionActivated);
    KwCmnPointer<QxServerSession> session(new QxServerSession());
    unsigned int group = 0;
    m_slots.answer = OpcUa_BadUserAccessDenied;
    EXPECT_EQ(code(m_endpoint->authenticate_callback(nullptr, nullptr, session.get(), nullptr, &group)),
              OpcUa_BadUserAccessDenied);
    // The group is handed back although the answer was a refusal.
    EXPECT_EQ(group, 3u);
    EXPECT_EQ(m_slots.session, session.get());
    ByteStringStruct none;
    m_endpoint->onSessionCreated(QxStatus(OpcUa_Good), "17", "audit", &none, "aa bb", session.get());
    m_endpoint->onUrlMismatch(QxStatus(OpcUa_Good), "17", "audit", &none, "", session.get(), "opc.tcp://h:4840");
    m_endpoint->onSessionActivated(QxStatus(OpcUa_Good), nullptr, "audit", 2, nullptr, nullptr);
    // Slots 6 and 7 get the audit entry id before the channel id.
    EXPECT_EQ(m_slots.calls, (std::vector<std::string>{"1", "6:audit:17:aa bb", "7:audit:17:opc.tcp://h:4840",
                                                       "8:audit:2"}));
    // With a null session slot 2 is called and nothing is toggled.
    m_slots.calls.clear();
    m_slots.answer = OpcUa_Good;
    EXPECT_EQ(code(m_endpoint->onCreateSession_callback(nullptr)), OpcUa_Good);
    EXPECT_EQ(m_slots.calls, std::vector<std::string>{"2"});
}

// ------------------------------------------------------------ secure channel events

class ChannelTest : public RegistryTest {
protected:
    void SetUp() override {
        // The base part comes first because it sets up the library and the callback table that the
        // lines below rely on. TearDown goes the other way round and frees the strings before the
        // base part shuts the library down.
        RegistryTest::SetUp();
        s_QxServerCallbacks.m_QxSEndpointOnInvalidCertificate = Slot(OnInvalidCertificate);
        s_QxServerCallbacks.m_QxSEndpointOnSecureChannelOpened = Slot(OnChannelOpened);
        OpcUa_String_Initialize(&m_policy);
        OpcUa_String_AttachCopy(&m_policy, "http://opcfoundation.org/UA/SecurityPolicy#Basic256");
        OpcUa_ByteString_Initialize(&m_certificate);
        m_certificate.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(3));
        memcpy(m_certificate.Data, "DER", 3);
        m_certificate.Length = 3;
    }
    void TearDown() override {
        OpcUa_String_Clear(&m_policy);
        OpcUa_ByteString_Clear(&m_certificate);
        RegistryTest::TearDown();
    }
    OpcUa_String m_policy;
    OpcUa_ByteString m_certificate;
};

TEST_F(ChannelTest, GoodOpeningInformsSlotFiveOnly) {
    // Read from the left, the expected record is slot 5, status 0, channel 12, certificate length
    // 3, thumbprint, request type 0, policy, mode 3 and lifetime 0. The stack's mode 4 reaches the
    // slot as 3, because the two sides number the modes differently.
    EXPECT_EQ(code(m_endpoint->onSecureChannelOpened(12, OpcUa_Good, &m_certificate, &m_policy, 4)), OpcUa_Good);
    EXPECT_EQ(m_slots.calls,
              std::vector<std::string>{"5:0:12:3:aa bb:0:http://opcfoundation.org/UA/SecurityPolicy#Basic256:3:0.000000"});
    EXPECT_TRUE(m_stack->rejected.empty());
}

// A channel without security has the null byte string for its certificate: its opening is heard all the same.
TEST_F(ChannelTest, AnOpeningWithoutCertificateInformsSlotFive) {
    OpcUa_ByteString none;
    OpcUa_ByteString_Initialize(&none);
    // The stack's null byte string has a negative length. This makes sure the case really is
    // tested, and that it is not an empty string of length 0. The slot must then see length 0 and
    // an empty thumbprint.
    ASSERT_LT(none.Length, 0);
    EXPECT_EQ(code(m_endpoint->onSecureChannelOpened(7, OpcUa_Good, &none, &m_policy, 1)), OpcUa_Good);
    EXPECT_EQ(m_slots.calls,
              std::vector<std::string>{"5:0:7:0::0:http://opcfoundation.org/UA/SecurityPolicy#Basic256:1:0.000000"});
    EXPECT_FALSE(Logged(m_log, "Failed to handle certificate: "));
}

TEST_F(ChannelTest, RejectedCertificateIsReportedAndStored) {
    const unsigned int untrusted = OpcUa_BadCertificateUntrusted;
    // Good is the answer for having handled the event; the certificate's own bad status goes to
    // the slots. Slot 5 hears of the opening first, then slot 4 is told of the certificate.
    EXPECT_EQ(code(m_endpoint->onSecureChannelOpened(12, untrusted, &m_certificate, &m_policy, 4)), OpcUa_Good);
    const std::string policy = "http://opcfoundation.org/UA/SecurityPolicy#Basic256";
    EXPECT_EQ(m_slots.calls,
              (std::vector<std::string>{"5:" + std::to_string(untrusted) + ":12:3:aa bb:0:" + policy + ":3:0.000000",
                                        "4:" + std::to_string(untrusted) + ":3:" + policy + ":3"}));
    // The log shows the stack's mode as it came in, 4, while both slots receive the translated 3.
    EXPECT_EQ(Count(m_log, "Security mode : 4", NaltoUtil::TraceLevel::Info), 1u);
    EXPECT_EQ(Count(m_log, "Security policy: '" + policy + "'", NaltoUtil::TraceLevel::Info), 1u);
    EXPECT_EQ(m_stack->rejected, std::vector<std::string>{"DER"});
}

TEST_F(ChannelTest, UnknownStackModesAreInvalidAndMissingCertificatesAreNotStored) {
    // Values that stand for no mode on the stack's side, such as 3, which must not be passed
    // through as if it were the application's mode 3. Each one has to arrive as 0.
    for (OpcUa_UInt16 mode : {0, 3, 5, 8}) {
        m_slots.calls.clear();
        m_endpoint->onSecureChannelOpened(1, OpcUa_BadCertificateUntrusted, &m_certificate, &m_policy, mode);
        ASSERT_EQ(m_slots.calls.size(), 2u);
        // The last 11 characters are ":0:" followed by the eight of "0.000000", that is, the mode
        // and the lifetime. In the record of slot 4 the mode is the very last character.
        EXPECT_EQ(m_slots.calls[0].substr(m_slots.calls[0].size() - 11), ":0:0.000000") << mode;
        EXPECT_EQ(m_slots.calls[1].back(), '0') << mode;
    }
    m_stack->rejected.clear();
    m_log.clear();
    m_endpoint->onSecureChannelOpened(1, OpcUa_BadSecurityChecksFailed, nullptr, nullptr, 1);
    EXPECT_EQ(Count(m_log, "Certificate not available!", NaltoUtil::TraceLevel::Info), 1u);
    EXPECT_EQ(Count(m_log, "Security policy: -- null -- ", NaltoUtil::TraceLevel::Info), 1u);
    EXPECT_TRUE(m_stack->rejected.empty());
    // A hostile byte string is refused before any callback.
    m_slots.calls.clear();
    OpcUa_ByteString hostile;
    hostile.Data = nullptr;
    // Claims 1073741824 bytes with a null pointer. The status passed in is Good, so the bad answer
    // can come only from the check of the byte string itself.
    hostile.Length = 1 << 30;
    EXPECT_TRUE(QxStatusIsBad(m_endpoint->onSecureChannelOpened(1, OpcUa_Good, &hostile, nullptr, 1)));
    EXPECT_TRUE(m_slots.calls.empty());
    EXPECT_TRUE(Logged(m_log, "Failed to handle certificate: "));
}

/* A channel's open and close are counted while another thread holds the
 * endpoint's lock: the close comes from the stack's timer thread too, under
 * the platform timer table's mutex, and must not wait for a request's work. */
TEST_F(ChannelTest, OpenAndCloseAreCountedWithoutTheEndpointsLock) {
    std::promise<void> held, done;
    std::future<void> finished = done.get_future();
    std::thread holder([&] {
        NaltoUtil::SyncLock guard(m_endpoint->getEndpointLock());
        held.set_value();
        // Holds the lock until the channel thread is done, but for ten seconds at most. If the
        // counting did need the lock, the holder would let go in the end and the test would fail
        // instead of hanging.
        finished.wait_for(std::chrono::seconds(10));
    });
    held.get_future().wait();
    std::thread channel([&] {
        m_endpoint->onSecureChannelOpened(1, OpcUa_Good, nullptr, nullptr, 1);
        m_endpoint->onSecureChannelOpened(2, OpcUa_Good, nullptr, nullptr, 1);
        m_endpoint->onCloseSecureChannel(1, OpcUa_Good, nullptr, nullptr, 1);
        done.set_value();
    });
    // Five seconds is less than the holder's ten, so a timeout here happens while the lock is
    // still held, and a late finish after its release cannot pass for success.
    const bool counted = finished.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    holder.join();
    channel.join();
    EXPECT_TRUE(counted);
    // Two channels opened and one closed.
    EXPECT_EQ(m_endpoint->getOpenSecureChannelCount(), 1u);
    // Never below 0.
    m_endpoint->onCloseSecureChannel(2, OpcUa_Good, nullptr, nullptr, 1);
    // Channel 3 was never opened and the count is already 0 at this point. An unsigned counter
    // that was simply decremented would wrap to 4294967295.
    m_endpoint->onCloseSecureChannel(3, OpcUa_Good, nullptr, nullptr, 1);
    EXPECT_EQ(m_endpoint->getOpenSecureChannelCount(), 0u);
}

TEST_F(ChannelTest, CloseAndRenewAreLoggedAndGood) {
    // No channel has been opened in this test, and neither a certificate nor a policy is passed:
    // both events must cope with that and still answer Good.
    EXPECT_EQ(code(m_endpoint->onCloseSecureChannel(1, OpcUa_Good, nullptr, nullptr, 1)), OpcUa_Good);
    EXPECT_EQ(code(m_endpoint->onRenewSecureChannel(1, OpcUa_Good, nullptr, nullptr, 1)), OpcUa_Good);
    EXPECT_EQ(Count(m_log, "Secure channel closed!", NaltoUtil::TraceLevel::Debug), 1u);
    EXPECT_EQ(Count(m_log, "Secure channel renew!", NaltoUtil::TraceLevel::Debug), 1u);
}

}  // namespace

}  // namespace endpoint_registry_test
