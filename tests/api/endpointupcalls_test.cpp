// The endpoint and session up-calls (server slots 2 to 7 and 9 to 12) and the defaults they reach.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "api/creator.h"
#include "api/endpointupcalls.h"
#include "api/server/endpoint.h"
#include "api/server/session.h"
#include "api/server/standins.h"
#include "api/server/transactions.h"
#include "api/serverupcalls.h"
#include "api/values/applicationdescription.h"
#include "api/values/bytestring.h"
#include "api/values/signaturedata.h"
#include "api/values/signedsoftwarecertificate.h"
#include "api/values/useridentitytoken.h"
#include "api/values/usernameidentitytoken.h"
#include "api/values/usertokenpolicy.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxCallbackTables.h"
#include "capi/QxApplicationApi.h"
#include "capi/QxApplicationSettings.h"
#include "core/server/qxserverdeletesessiontransaction.h"
#include "core/server/qxserverendpoint.h"
#include "core/server/qxserversession.h"
#include "core/types/bytestringstruct.h"
#include "core/types/signaturedatastruct.h"
#include "core/types/useridentitytokenstruct.h"
#include "nalto_sync.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"
#include "tests/api/pellux_fixture.h"
#include "tests/test_status.h"
#include "tests/utils/log_capture.h"

namespace endpointupcalls_test {

// The up-calls are the core's slot functions, argument for argument.
static_assert(std::is_same<decltype(&_QxSEndpointAuthenticate), QxSEndpointAuthenticateFunction>::value, "slot 1");
// The callback table holds this slot and the next six as the general QxServerSlotFunction, and the
// cast to that type would hide a wrong signature. Calling a function through the wrong type is
// undefined, so the types are compared here at compile time.
static_assert(std::is_same<decltype(&_QxSEndpointOnCreateSession), QxServerEndpoint::OnCreateSessionFunction>::value,
              "slot 2");
// The table field for this slot is named m_QxSEndpointOnDeleteSession, while the up-call stored in
// it is _QxSEndpointHandleDeleteSession.
static_assert(std::is_same<decltype(&_QxSEndpointHandleDeleteSession),
                           QxServerEndpoint::HandleDeleteSessionFunction>::value,
              "slot 3");
static_assert(std::is_same<decltype(&_QxSEndpointOnInvalidCertificate),
                           QxServerEndpoint::OnInvalidCertificateFunction>::value,
              "slot 4");
static_assert(std::is_same<decltype(&_QxSEndpointOnSecureChannelOpened),
                           QxServerEndpoint::OnSecureChannelOpenedFunction>::value,
              "slot 5");
static_assert(std::is_same<decltype(&_QxSEndpointOnSessionCreated), QxServerEndpoint::OnSessionCreatedFunction>::value,
              "slot 6");
static_assert(std::is_same<decltype(&_QxSEndpointOnUrlMismatch), QxServerEndpoint::OnUrlMismatchFunction>::value,
              "slot 7");
static_assert(std::is_same<decltype(&_QxSEndpointOnSessionActivated),
                           QxServerEndpoint::OnSessionActivatedFunction>::value,
              "slot 8");

namespace {

using Velquin::ObjectPointer;
using Velquin::Server::ContinuationPoint;
using Velquin::Server::DeleteSessionRequest;
using Velquin::Server::Endpoint;
using Velquin::Server::Session;

// These codes are what CodedObject answers as its class. The tests rely on the up-calls choosing
// the kind of twin by that answer, so a wrong code gives a twin of another class or none.
const unsigned int cEndpointCode = 19;
const unsigned int cSessionCode = 38;
const unsigned int cBrowsePointCode = 98;
const unsigned int cReadTransactionCode = 30;

// The smallest core object an up-call can be given: it has a class code and a reference count but
// no endpoint or session behaviour, so the tests see only what the up-call itself does.
class CodedObject : public ApiObject {
public:
    // Lives on the test's stack: the reference taken here keeps a twin's release from deleting it.
    explicit CodedObject(unsigned int code) : m_code(code) { addRef(); }
    tagEnumApiClassType getApiObjectType() const override { return static_cast<tagEnumApiClassType>(m_code); }

private:
    unsigned int m_code;
};

// What the recording twins saw, and how they answer.
struct Seen {
    // One text per call, made of the call's name and its arguments joined by bars, such as
    // create|twin, so that a whole sequence can be compared at once.
    std::vector<std::string> calls;
    std::vector<std::string> destroyed;  // class names in the order the twins went
    // Goes up in the twins' constructors and down in their destructors; 0 after an up-call means
    // that no reference to a twin was left behind.
    int live = 0;
    // Counts calls that came in while the thread held one of the library's locks. Application code
    // that calls back into the library from there could deadlock, so the tests expect 0.
    int underLock = 0;
    // The status the recording hooks answer, cast to the enum on return.
    unsigned int answer = 0;
    unsigned int group = 3;  // what onAuthenticateUser writes
    // Makes every hook that goes through enter() throw after it has been recorded.
    bool raise = false;
    // When false, DeletingEndpoint stores the request in kept and leaves the deletion pending.
    bool completeDeletions = true;
    // These pointers hold references to the requests, so the list has to be emptied before the
    // library goes down; TearDown does that.
    std::vector<ObjectPointer<DeleteSessionRequest>> kept;
};
// Global because the twins are made inside an up-call and are usually gone when it returns, so
// what they saw has to outlive them.
Seen g_seen;

// Every recording hook starts here, so the lock check, the record and the optional fault happen in
// the same order for all of them.
void enter(const std::string& call) {
    // Either lock may not exist, hence the null checks before asking who owns it.
    if ((s_LifeTimeSemaphore != nullptr && s_LifeTimeSemaphore->isOwnedByCurrentThread()) ||
        (s_structAccessSync != nullptr && s_structAccessSync->isOwnedByCurrentThread()))
        ++g_seen.underLock;
    // Recorded before the throw, so a call that raises still counts as one that arrived.
    g_seen.calls.push_back(call);
    if (g_seen.raise) throw std::runtime_error("application fault");
}

// Tells a missing pointer, null, from an empty byte string, 0B. A null certificate from the core
// reaches the notifications as 0B.
std::string bytes(const Velquin::IByteString* b) {
    return b == nullptr ? "null" : std::to_string(b->getSize()) + "B";
}
// Answers null for no object, twin for one still tied to a core object and detached for one
// without a core handle.
std::string core(const Velquin::Base* twin) {
    return twin == nullptr ? "null" : (twin->getCoreHandle() != nullptr ? "twin" : "detached");
}

class RecordingSession : public Session {
public:
    explicit RecordingSession(void* handle) : Session(handle) { ++g_seen.live; }
    ~RecordingSession() override {
        --g_seen.live;
        g_seen.destroyed.push_back("Session");
    }
    // The point arrives in a counted pointer that is dropped when the hook returns, so its twin
    // goes as well unless the application keeps a copy.
    void onDeleteContinuationPoint(tagEnumContinuationPointType type, ObjectPointer<ContinuationPoint> point) override {
        enter("deletePoint|" + std::to_string(static_cast<unsigned int>(type)) + "|" + core(point.get()));
    }
    // Joins the ids in the order received. Ids 7 in namespace 2 and 85 in namespace 0 give
    // register|ns=2;i=7|i=85, as namespace 0 is written without a prefix.
    tagEnumStatusCode onRegisterNodes(const std::vector<Velquin::NodeId>& ids) override {
        std::string text = "register";
        for (const Velquin::NodeId& id : ids) text += "|" + id.toString();
        enter(text);
        return static_cast<tagEnumStatusCode>(g_seen.answer);
    }
    tagEnumStatusCode onUnregisterNodes(const std::vector<Velquin::NodeId>& ids) override {
        std::string text = "unregister";
        for (const Velquin::NodeId& id : ids) text += "|" + id.toString();
        enter(text);
        return static_cast<tagEnumStatusCode>(g_seen.answer);
    }
    void onTransactionCancelled(tagEnumStatusCode status, unsigned int handle, std::string auditId) override {
        enter("cancelled|" + std::to_string(static_cast<unsigned int>(status)) + "|" + std::to_string(handle) + "|" +
              auditId);
    }
};

class RecordingEndpoint : public Endpoint {
public:
    explicit RecordingEndpoint(void* handle) : Endpoint(handle) { ++g_seen.live; }
    ~RecordingEndpoint() override {
        --g_seen.live;
        g_seen.destroyed.push_back("Endpoint");
    }
    // Records null for each argument that is missing. The group is written whatever the answer is,
    // but not when enter() throws, since that leaves the method first.
    tagEnumStatusCode onAuthenticateUser(const Velquin::IUserIdentityToken* token, const Velquin::ISignatureData* signature,
                                         Session* session, const Velquin::IApplicationDescription* client,
                                         unsigned int* group) override {
        enter("auth|" + (token != nullptr ? std::to_string(static_cast<unsigned int>(token->getType())) : "null") +
              "|" + (signature != nullptr ? signature->getAlgorithm() : "null") + "|" + core(session) + "|" +
              (client != nullptr ? client->getApplicationUri() : "null"));
        if (group != nullptr) *group = g_seen.group;
        return static_cast<tagEnumStatusCode>(g_seen.answer);
    }
    void onSessionActivated(tagEnumStatusCode status, const std::string& audit, const Velquin::INodeId* sessionId,
                            std::vector<const Velquin::ISignedSoftwareCertificate*> certificates,
                            const Velquin::IUserIdentityToken* token) override {
        std::string text = "activated|" + std::to_string(static_cast<unsigned int>(status)) + "|" + audit + "|" +
                           (sessionId != nullptr ? sessionId->toString() : "null") + "|";
        // Each certificate adds its size and a comma, so sizes 2 and 3 give 2B,3B, and no
        // certificates give an empty part between the bars.
        for (const Velquin::ISignedSoftwareCertificate* c : certificates) text += bytes(c->getCertificateData()) + ",";
        enter(text + "|" + (token != nullptr ? std::to_string(static_cast<unsigned int>(token->getType())) : "null"));
    }
    tagEnumStatusCode onCreateSession(Session* session) override {
        enter("create|" + core(session));
        return static_cast<tagEnumStatusCode>(g_seen.answer);
    }
    // Writes "the session" only if the twin's core handle is the one that addSession() stored in
    // m_expectedSession. That shows the hook got the very session being deleted and not just some
    // session twin.
    tagEnumStatusCode onDeleteSession(Session* session) override {
        enter("delete|" + std::string(session != nullptr && session->getCoreHandle() == m_expectedSession
                                          ? "the session"
                                          : core(session)));
        return static_cast<tagEnumStatusCode>(g_seen.answer);
    }
    void onSecureChannelOpened(tagEnumStatusCode status, const std::string& channel, const Velquin::IByteString* cert,
                               const std::string& thumbprint, tagEnumOpenRequest type, const std::string& policy,
                               tagEnumMessageSecurityMode mode, double lifetime) override {
        // The lifetime is cut to a whole number to keep the text short: 3600000.0 is recorded as
        // 3600000.
        enter("opened|" + std::to_string(static_cast<unsigned int>(status)) + "|" + channel + "|" + bytes(cert) + "|" +
              thumbprint + "|" + std::to_string(static_cast<unsigned int>(type)) + "|" + policy + "|" +
              std::to_string(static_cast<unsigned int>(mode)) + "|" + std::to_string(static_cast<int>(lifetime)));
    }
    void onSessionCreated(tagEnumStatusCode status, const std::string& audit, const std::string& channel,
                          const Velquin::IByteString* cert, const std::string& thumbprint,
                          const Session* session) override {
        enter("created|" + std::to_string(static_cast<unsigned int>(status)) + "|" + audit + "|" + channel + "|" +
              bytes(cert) + "|" + thumbprint + "|" + core(session));
    }
    void onUrlMismatch(tagEnumStatusCode status, const std::string& audit, const std::string& channel,
                       const Velquin::IByteString* cert, const std::string& thumbprint, const Session* session,
                       const std::string& url) override {
        enter("mismatch|" + std::to_string(static_cast<unsigned int>(status)) + "|" + audit + "|" + channel + "|" +
              bytes(cert) + "|" + thumbprint + "|" + core(session) + "|" + url);
    }
    // The certificate comes by reference here, so its part of the text is a size and never null;
    // the answer goes back as the slot's status.
    tagEnumStatusCode onInvalidCertificate(tagEnumStatusCode status, const Velquin::ByteString& cert,
                                           const std::string& policy, tagEnumMessageSecurityMode mode) override {
        enter("invalid|" + std::to_string(static_cast<unsigned int>(status)) + "|" + bytes(&cert) + "|" + policy + "|" +
              std::to_string(static_cast<unsigned int>(mode)));
        return static_cast<tagEnumStatusCode>(g_seen.answer);
    }
    // Static because the fixture sets it before any twin exists: the creator makes the twins on
    // demand during the up-call.
    static void* m_expectedSession;
};
void* RecordingEndpoint::m_expectedSession = nullptr;

// An endpoint that keeps the library's deletion but decides on it itself, or keeps the request for later.
class DeletingEndpoint : public RecordingEndpoint {
public:
    explicit DeletingEndpoint(void* handle) : RecordingEndpoint(handle) {}
    // Returning good without completing the request leaves the deletion open, and the pointer
    // copied into kept keeps the request alive after the return. Otherwise the library's handler
    // is called, which asks onDeleteSession and completes the request itself.
    tagEnumStatusCode handleDeleteSession(ObjectPointer<DeleteSessionRequest> request) override {
        enter("handleDelete|" + core(request.get()));
        if (!g_seen.completeDeletions) {
            g_seen.kept.push_back(request);
            return static_cast<tagEnumStatusCode>(OpcUa_Good);
        }
        return Endpoint::handleDeleteSession(request);
    }
};

// The library's endpoint with every default.
class PlainEndpoint : public Endpoint {
public:
    // Counts its lifetime like the recording twins but overrides no hook, so nothing lands in
    // g_seen.calls and the library's defaults decide.
    explicit PlainEndpoint(void* handle) : Endpoint(handle) { ++g_seen.live; }
    ~PlainEndpoint() override {
        --g_seen.live;
        g_seen.destroyed.push_back("Endpoint");
    }
};

// Makes the twins for the up-calls. A test chooses beforehand which kind of endpoint it gets and
// whether sessions get a twin at all.
class RecordingCreator : public Velquin::Creator {
public:
    enum Kind { Recording, Deleting, Plain, None };
    Kind endpoints = Recording;
    bool sessions = true;
    // Counts the requests for a session twin, including those answered with null, so a test can
    // show that none was even asked for.
    int sessionsMade = 0;

    // Each call makes a new twin for the given core handle. None leads to the null return, which
    // the up-calls have to treat as an endpoint without a twin.
    Endpoint* createServerEndpoint(void* handle) override {
        switch (endpoints) {
            case Recording: return new RecordingEndpoint(handle);
            case Deleting: return new DeletingEndpoint(handle);
            case Plain: return new PlainEndpoint(handle);
            case None: break;
        }
        return nullptr;
    }
    Session* createServerSession(void* handle) override {
        ++sessionsMade;
        return sessions ? new RecordingSession(handle) : nullptr;
    }
};

class EndpointUpcallsTest : public PelluxFixture::Loaded {
protected:
    // The record is reset before the library is loaded, so anything that happens during loading
    // belongs to this test.
    void SetUp() override {
        g_seen = Seen();
        load(&m_creator);
    }
    void TearDown() override {
        // Kept requests still refer to core objects, so they are released before the base class
        // takes the library down.
        g_seen.kept.clear();
        PelluxFixture::Loaded::TearDown();
    }
    // A member, so it outlives the base class's TearDown and is still there for as long as the
    // library may ask it for twins.
    RecordingCreator m_creator;
};

// Differs from the two statuses the up-calls give on their own, BadInternalError and
// BadUnexpectedError, so a test can tell the application's answer from theirs.
const unsigned int cBadAnswer = OpcUa_BadUserAccessDenied;

TEST_F(EndpointUpcallsTest, AdvisingStoresTheTwelveSessionSlots) {
    // Puts this library's up-calls into the global table, which is then compared field by field
    // for slots 1 to 12.
    ASSERT_EQ(globals_server_advise(), 0u);
    const QxServerCallbackFunctions& t = s_QxServerCallbacks;
    EXPECT_EQ(t.m_QxSEndpointAuthenticate, &_QxSEndpointAuthenticate);
    // The field has the general slot type, so the expected address is cast to it; the static
    // assertions at the top cover the real signature.
    EXPECT_EQ(t.m_QxSEndpointOnCreateSession, reinterpret_cast<QxServerSlotFunction>(&_QxSEndpointOnCreateSession));
    EXPECT_EQ(t.m_QxSEndpointOnDeleteSession, reinterpret_cast<QxServerSlotFunction>(&_QxSEndpointHandleDeleteSession));
    EXPECT_EQ(t.m_QxSEndpointOnInvalidCertificate,
              reinterpret_cast<QxServerSlotFunction>(&_QxSEndpointOnInvalidCertificate));
    EXPECT_EQ(t.m_QxSEndpointOnSecureChannelOpened,
              reinterpret_cast<QxServerSlotFunction>(&_QxSEndpointOnSecureChannelOpened));
    EXPECT_EQ(t.m_QxSEndpointOnSessionCreated, reinterpret_cast<QxServerSlotFunction>(&_QxSEndpointOnSessionCreated));
    EXPECT_EQ(t.m_QxSEndpointOnUrlMismatch, reinterpret_cast<QxServerSlotFunction>(&_QxSEndpointOnUrlMismatch));
    EXPECT_EQ(t.m_QxSEndpointOnSessionActivated,
              reinterpret_cast<QxServerSlotFunction>(&_QxSEndpointOnSessionActivated));
    EXPECT_EQ(t.m_QxSSessionOnDeleteContinuationPoint, &_QxSSessionOnDeleteContinuationPoint);
    EXPECT_EQ(t.m_QxSSessionOnRegisterNodes, &_QxSSessionOnRegisterNodes);
    EXPECT_EQ(t.m_QxSSessionOnUnregisterNodes, &_QxSSessionOnUnregisterNodes);
    EXPECT_EQ(t.m_QxSSessionOnRequestCancelled, &_QxSSessionOnRequestCancelled);
    // Advises a table of null slots at the end, so the up-calls are not left in place for the
    // tests that follow.
    const QxServerCallbackFunctions empty = {};
    QxServerAdvise(&empty);
}

// The four slots that answer a status, each over every outcome.
TEST_F(EndpointUpcallsTest, StatusSlotsPassTheAnswerBackAndTurnFaultsAndMissingTwinsIntoBadStatuses) {
    ByteStringStruct certificate;
    const unsigned char der[] = {0x30, 0x82, 0x01};
    ASSERT_EQ(code(certificate.init(3, der)), OpcUa_Good);
    NodeIdStruct ids[2];
    ids[0].setNumeric_API(2, 7);
    ids[1].setNumeric_API(0, 85);
    // One row per up-call. The lambdas capture nothing, so they convert to one plain function
    // pointer type, and each ignores the arguments its slot does not need.
    struct Slot {
        const char* name;
        unsigned int firstCode;
        unsigned int (*call)(void* first, void* session, const ByteStringStruct* cert, const NodeIdStruct* ids);
        const char* seen;
        const char* upcall;
    };
    const Slot slots[] = {
        {"authenticate", cEndpointCode,
         [](void* e, void* s, const ByteStringStruct*, const NodeIdStruct*) {
             UserIdentityTokenStruct anonymous;
             unsigned int group = 0;
             return _QxSEndpointAuthenticate(e, &anonymous, nullptr, s, nullptr, &group);
         },
         "auth|0|null|twin|null", "_QxSEndpointAuthenticate"},
        {"create", cEndpointCode,
         [](void* e, void* s, const ByteStringStruct*, const NodeIdStruct*) { return _QxSEndpointOnCreateSession(e, s); },
         "create|twin", "_QxSEndpointOnCreateSession"},
        {"invalid", cEndpointCode,
         [](void* e, void*, const ByteStringStruct* c, const NodeIdStruct*) {
             return _QxSEndpointOnInvalidCertificate(e, OpcUa_BadCertificateUntrusted, c, "policy", 3);
         },
         "invalid|2149187584|3B|policy|3", "_QxSEndpointOnInvalidCertificate"},
        {"register", cSessionCode,
         [](void* s, void*, const ByteStringStruct*, const NodeIdStruct* n) { return _QxSSessionOnRegisterNodes(s, 2, n); },
         "register|ns=2;i=7|i=85", "_QxSSessionOnRegisterNodes"},
        {"unregister", cSessionCode,
         [](void* s, void*, const ByteStringStruct*, const NodeIdStruct* n) {
             return _QxSSessionOnUnregisterNodes(s, 2, n);
         },
         "unregister|ns=2;i=7|i=85", "_QxSSessionOnUnregisterNodes"},
    };
    // What the application does and what has to come back: the status expected from the up-call
    // and how many hook calls are recorded.
    struct Outcome {
        const char* name;
        unsigned int answer;
        bool raise;
        bool twinOfOtherClass;
        unsigned int expected;
        size_t calls;
    };
    // Good and bad answers pass through unchanged. A throw becomes BadUnexpectedError after one
    // recorded call, and an object of another class becomes BadInternalError with no call at all.
    const Outcome outcomes[] = {
        {"good", OpcUa_Good, false, false, OpcUa_Good, 1},
        {"bad", cBadAnswer, false, false, cBadAnswer, 1},
        {"throws", OpcUa_Good, true, false, OpcUa_BadUnexpectedError, 1},
        {"no twin", OpcUa_Good, false, true, OpcUa_BadInternalError, 0},
    };
    // Five slots by four outcomes give twenty runs, each with its own record, log capture and core
    // objects.
    for (const Slot& slot : slots) {
        for (const Outcome& outcome : outcomes) {
            SCOPED_TRACE(std::string(slot.name) + " " + outcome.name);
            g_seen = Seen();
            g_seen.answer = outcome.answer;
            g_seen.raise = outcome.raise;
            LogCapture log;
            NaltoUtil::Logger::instance()->enableTraceLevel(NaltoUtil::TraceGroup::Api, NaltoUtil::TraceLevel::All);
            // A transaction's twin is not the endpoint or session the slot needs.
            CodedObject first(outcome.twinOfOtherClass ? cReadTransactionCode : slot.firstCode);
            CodedObject session(cSessionCode);
            EXPECT_EQ(slot.call(&first, &session, &certificate, ids), outcome.expected);
            ASSERT_EQ(g_seen.calls.size(), outcome.calls);
            // In the run without a twin the list is empty, so there is no first entry to read.
            if (outcome.calls == 1) {
                EXPECT_EQ(g_seen.calls[0], slot.seen);
            }
            EXPECT_EQ(g_seen.live, 0) << "every twin the up-call took was released";
            // Once its twin has been released, the core object must not keep a pointer to it; the
            // next up-call would otherwise use freed memory.
            EXPECT_EQ(first.getApiObject(), nullptr);
            EXPECT_EQ(session.getApiObject(), nullptr);
            EXPECT_EQ(g_seen.underLock, 0);
            size_t errors = 0;
            // Counts only error records that begin with the up-call's name, so other trace output
            // does not disturb the number.
            for (const CapturedRecord& r : log.records())
                if (r.level == NaltoUtil::TraceLevel::Error && r.message.find(slot.upcall) == 0)
                    ++errors;
            // An error is logged only when the up-call had to replace the answer. A bad status the
            // application chose itself equals the expected one and logs nothing; the throwing and
            // twinless runs log one record each.
            EXPECT_EQ(errors, outcome.expected == outcome.answer ? 0u : 1u);
        }
    }
}

// With a status to give, the up-call answers BadInternalError. A notification returns nothing, so
// without a twin it is simply not delivered.
TEST_F(EndpointUpcallsTest, ACreatorThatMakesNoEndpointRefusesTheSessionAndDropsNotifications) {
    m_creator.endpoints = RecordingCreator::None;
    CodedObject endpoint(cEndpointCode);
    CodedObject session(cSessionCode);
    EXPECT_EQ(_QxSEndpointOnCreateSession(&endpoint, &session), static_cast<unsigned int>(OpcUa_BadInternalError));
    _QxSEndpointOnSessionCreated(&endpoint, 0, "audit", "7", nullptr, "", &session);
    EXPECT_TRUE(g_seen.calls.empty());
    EXPECT_EQ(m_creator.sessionsMade, 0) << "no session twin is made for an endpoint that has none";
}

TEST_F(EndpointUpcallsTest, NotificationsArriveConvertedAndTheFirstObjectsTwinGoesLast) {
    ByteStringStruct certificate;
    const unsigned char der[] = {0x30, 0x82, 0x01, 0x0a};
    ASSERT_EQ(code(certificate.init(4, der)), OpcUa_Good);
    CodedObject endpoint(cEndpointCode);
    CodedObject session(cSessionCode);
    CodedObject point(cBrowsePointCode);

    // The four bytes, the channel and the numbers should arrive as
    // opened|0|42|4B|AB12|1|uri#None|1|3600000.
    _QxSEndpointOnSecureChannelOpened(&endpoint, 0, "42", &certificate, "AB12", 1, "uri#None", 1, 3600000.0);
    // A null certificate reaches the application as an empty byte string, recorded as 0B, and not
    // as a null pointer.
    _QxSEndpointOnSecureChannelOpened(&endpoint, OpcUa_BadSecurityChecksFailed, "43", nullptr, "", 0, "", 0, 0.0);
    // The two calls above already destroyed endpoint twins, so the list is emptied to show the
    // order for the next call alone.
    g_seen.destroyed.clear();
    _QxSEndpointOnSessionCreated(&endpoint, 0, "audit-1", "42", &certificate, "AB12", &session);
    // The twin of the argument goes first and the twin whose method was called goes last, so the
    // endpoint outlives everything handed to it during the call.
    EXPECT_EQ(g_seen.destroyed, (std::vector<std::string>{"Session", "Endpoint"}));
    // Null texts arrive as empty strings, since the hook takes string references, while a missing
    // session stays a null pointer: created|0|||0B||null.
    _QxSEndpointOnSessionCreated(&endpoint, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    g_seen.destroyed.clear();
    _QxSEndpointOnUrlMismatch(&endpoint, OpcUa_BadTcpEndpointUrlInvalid, "audit-2", "44", nullptr, "", &session,
                              "opc.tcp://elsewhere:4840");
    EXPECT_EQ(g_seen.destroyed, (std::vector<std::string>{"Session", "Endpoint"}));
    // The point's twin is made for this call and released again, which the check of getApiObject()
    // below confirms. A null point on the next line is passed on as null.
    _QxSSessionOnDeleteContinuationPoint(&session, 0, &point);
    _QxSSessionOnDeleteContinuationPoint(&session, 4, nullptr);
    _QxSSessionOnRequestCancelled(&session, 0, 17, "cancel-audit");

    // Compares the whole list, so a lost, doubled or reordered notification fails as well as a
    // wrongly converted argument.
    EXPECT_EQ(g_seen.calls,
              (std::vector<std::string>{
                  "opened|0|42|4B|AB12|1|uri#None|1|3600000",
                  "opened|" + std::to_string(OpcUa_BadSecurityChecksFailed) + "|43|0B||0||0|0",
                  "created|0|audit-1|42|4B|AB12|twin",
                  "created|0|||0B||null",
                  "mismatch|" + std::to_string(OpcUa_BadTcpEndpointUrlInvalid) + "|audit-2|44|0B||twin|opc.tcp://elsewhere:4840",
                  "deletePoint|0|twin",
                  "deletePoint|4|null",
                  "cancelled|0|17|cancel-audit",
              }));
    EXPECT_EQ(g_seen.live, 0);
    EXPECT_EQ(point.getApiObject(), nullptr);
    EXPECT_EQ(g_seen.underLock, 0);
}

TEST_F(EndpointUpcallsTest, AThrowingNotificationIsCaughtAndLogged) {
    LogCapture log;
    NaltoUtil::Logger::instance()->enableTraceLevel(NaltoUtil::TraceGroup::Api, NaltoUtil::TraceLevel::All);
    // All five calls below reach hooks that throw. The exception must not leave the up-call, whose
    // caller is the core, so the test would end early if one got through.
    g_seen.raise = true;
    CodedObject endpoint(cEndpointCode);
    CodedObject session(cSessionCode);
    _QxSEndpointOnSecureChannelOpened(&endpoint, 0, "1", nullptr, "", 0, "", 1, 0.0);
    _QxSEndpointOnSessionCreated(&endpoint, 0, "", "1", nullptr, "", &session);
    _QxSEndpointOnUrlMismatch(&endpoint, 0, "", "1", nullptr, "", &session, "");
    _QxSSessionOnDeleteContinuationPoint(&session, 1, nullptr);
    _QxSSessionOnRequestCancelled(&session, 0, 1, "");
    // Five records show that each hook was really entered and that a fault in one does not stop
    // the next.
    EXPECT_EQ(g_seen.calls.size(), 5u);
    EXPECT_EQ(g_seen.live, 0);
    size_t thrown = 0;
    // Looks for the text the exception carried, which shows that the message is logged and not
    // only the fact that something was thrown.
    for (const CapturedRecord& r : log.records())
        if (r.level == NaltoUtil::TraceLevel::Error && r.message.find("threw (application fault)") != std::string::npos)
            ++thrown;
    EXPECT_EQ(thrown, 5u);
}

TEST_F(EndpointUpcallsTest, TheDefaultsAcceptSessionsAndCertificatesAndIgnoreNotifications) {
    m_creator.endpoints = RecordingCreator::Plain;
    CodedObject endpoint(cEndpointCode);
    CodedObject session(cSessionCode);
    // The recording answer plays no part here: PlainEndpoint overrides nothing, so the 0 comes
    // from the library's own endpoint.
    EXPECT_EQ(_QxSEndpointOnCreateSession(&endpoint, &session), 0u);
    // The core reports the certificate as untrusted, and the default hook answers good all the
    // same. An application that wants such certificates refused has to override the hook.
    EXPECT_EQ(_QxSEndpointOnInvalidCertificate(&endpoint, OpcUa_BadCertificateUntrusted, nullptr, "", 1), 0u);
    _QxSEndpointOnSecureChannelOpened(&endpoint, 0, "1", nullptr, "", 0, "", 1, 0.0);
    // The library's Session: registrations accepted.
    Velquin::Server::Session plain(nullptr);
    // Called directly on an object without a core handle, so the result is that of the default
    // method with no up-call in between.
    EXPECT_EQ(code(plain.onRegisterNodes({Velquin::NodeId(2, 7)})), OpcUa_Good);
    EXPECT_EQ(code(plain.onUnregisterNodes({Velquin::NodeId(2, 7)})), OpcUa_Good);
    EXPECT_EQ(g_seen.live, 0);
}

TEST_F(EndpointUpcallsTest, AuthenticationHandsViewsAndTheGroupOutPointerToTheApplication) {
    CodedObject endpoint(cEndpointCode);
    CodedObject session(cSessionCode);
    // The user name token is wrapped in a general identity token, the form the slot takes; the
    // hook then sees type 1, where an anonymous token gives 0.
    Velquin::UserNameIdentityToken user;
    user.setPolicyId("username");
    user.setUserName("operator");
    Velquin::UserIdentityToken token;
    ASSERT_EQ(code(token.setUserNameIdentityToken(&user)), OpcUa_Good);
    Velquin::SignatureData signature;
    signature.setAlgorithm("http://www.w3.org/2000/09/xmldsig#rsa-sha1");
    Velquin::ApplicationDescription client;
    client.setApplicationUri("urn:peer");
    unsigned int group = 0;
    g_seen.group = 3;
    // getInternHandle() answers the core record inside each value object, which is what the core
    // would pass in this slot.
    EXPECT_EQ(_QxSEndpointAuthenticate(&endpoint, static_cast<UserIdentityTokenStruct*>(token.getInternHandle()),
                                       static_cast<SignatureDataStruct*>(signature.getInternHandle()), &session,
                                       static_cast<ApplicationDescriptionStruct*>(client.getInternHandle()), &group),
              0u);
    // The hook wrote 3 through the pointer it was given, so the pointer is the caller's own and
    // not one to a temporary.
    EXPECT_EQ(group, 3u);
    // No session and no records: null pointers, never views on nothing.
    g_seen.answer = cBadAnswer;
    // All records are null here, and the hook is still called and its refusal passed back.
    EXPECT_EQ(_QxSEndpointAuthenticate(&endpoint, nullptr, nullptr, nullptr, nullptr, &group), cBadAnswer);
    EXPECT_EQ(g_seen.calls, (std::vector<std::string>{"auth|1|http://www.w3.org/2000/09/xmldsig#rsa-sha1|twin|urn:peer",
                                                      "auth|null|null|null|null"}));
    EXPECT_EQ(g_seen.live, 0);
}

TEST_F(EndpointUpcallsTest, TheDefaultAuthenticationLetsOnlyAnonymousUsersIn) {
    m_creator.endpoints = RecordingCreator::Plain;
    CodedObject endpoint(cEndpointCode);
    // A default token record counts as anonymous; nothing needs to be set in it.
    UserIdentityTokenStruct anonymous;
    unsigned int group = 5;
    EXPECT_EQ(_QxSEndpointAuthenticate(&endpoint, &anonymous, nullptr, nullptr, nullptr, &group), 0u);
    // The default hook replaced the 5 with the highest 32-bit value, so a caller must not expect
    // the group to keep its old value on success.
    EXPECT_EQ(group, 0xFFFFFFFFu);
    Velquin::UserNameIdentityToken user;
    user.setUserName("operator");
    Velquin::UserIdentityToken token;
    ASSERT_EQ(code(token.setUserNameIdentityToken(&user)), OpcUa_Good);
    // Set again so that the last check can tell an untouched variable from one the refusals wrote
    // to.
    group = 5;
    EXPECT_EQ(_QxSEndpointAuthenticate(&endpoint, static_cast<UserIdentityTokenStruct*>(token.getInternHandle()),
                                       nullptr, nullptr, nullptr, &group),
              static_cast<unsigned int>(OpcUa_BadIdentityTokenRejected));
    // A missing token is not taken for an anonymous one: it is refused like the user name.
    EXPECT_EQ(_QxSEndpointAuthenticate(&endpoint, nullptr, nullptr, nullptr, nullptr, &group),
              static_cast<unsigned int>(OpcUa_BadIdentityTokenRejected));
    EXPECT_EQ(group, 5u) << "a refusal writes no group";
    EXPECT_EQ(g_seen.live, 0);
}

TEST_F(EndpointUpcallsTest, AnActivationHandsOneViewPerSoftwareCertificateInOrder) {
    CodedObject endpoint(cEndpointCode);
    NodeIdStruct sessionId;
    sessionId.setNumeric_API(1, 42);
    UserIdentityTokenStruct anonymous;
    // Certificates are built as value objects and then copied into plain records, because the slot
    // takes a count and a pointer to records that lie side by side.
    Velquin::SignedSoftwareCertificate certificates[2];
    SignedSoftwareCertificateStruct records[2];
    const unsigned char data[] = {1, 2, 3, 4, 5};
    for (unsigned int i = 0; i < 2; ++i) {
        // The sizes are 2 + i, so the first has 2 bytes and the second 3. The different sizes make
        // the order visible in the recorded 2B,3B, text.
        ASSERT_EQ(code(certificates[i].setCertificateData(Velquin::ByteString(2 + i, data))), OpcUa_Good);
        ASSERT_EQ(code(records[i].set(*static_cast<SignedSoftwareCertificateStruct*>(certificates[i].getInternHandle()))),
                  OpcUa_Good);
    }
    _QxSEndpointOnSessionActivated(&endpoint, 0, &sessionId, "audit-3", 0, nullptr, &anonymous);
    _QxSEndpointOnSessionActivated(&endpoint, 0, &sessionId, "audit-4", 2, records, &anonymous);
    // A count of 3 with a null array must give no views instead of reading through the null
    // pointer; the certificate part of the text stays empty.
    _QxSEndpointOnSessionActivated(&endpoint, cBadAnswer, nullptr, nullptr, 3, nullptr, nullptr);
    EXPECT_EQ(g_seen.calls, (std::vector<std::string>{"activated|0|audit-3|ns=1;i=42||0",
                                                      "activated|0|audit-4|ns=1;i=42|2B,3B,|0",
                                                      "activated|" + std::to_string(cBadAnswer) + "||null||null"}));
    EXPECT_EQ(g_seen.live, 0);
}

/* The library's notifications build an audit event only when audit events
 * are on; without an address space there is no Server object to report it
 * at, which each says in a Warning record. */
TEST_F(EndpointUpcallsTest, TheDefaultNotificationsBuildAuditEventsOnlyWhenAuditEventsAreOn) {
    m_creator.endpoints = RecordingCreator::Plain;
    m_creator.sessions = false;
    // The switch for audit events belongs to the application object, so its handle is held for the
    // whole test and released at the end.
    void* application = QxBApplicationGetHandle(true);
    ASSERT_NE(application, nullptr);
    // Runs with audit events off and then on, so the first round shows that the six calls below
    // leave no trace of an event when the switch is off.
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on ? "on" : "off");
        ASSERT_EQ(QxBApplicationSetEnableAuditEvents(application, on), 0u);
        LogCapture log;
        NaltoUtil::Logger::instance()->enableTraceLevel(NaltoUtil::TraceGroup::Api, NaltoUtil::TraceLevel::All);
        CodedObject endpoint(cEndpointCode);
        UserIdentityTokenStruct anonymous;
        NodeIdStruct sessionId;
        sessionId.setNumeric_API(1, 42);
        _QxSEndpointOnSecureChannelOpened(&endpoint, 0, "42", nullptr, "", 0, "uri#None", 1, 3600000.0);
        _QxSEndpointOnSessionCreated(&endpoint, 0, "audit", "42", nullptr, "", nullptr);
        _QxSEndpointOnSessionActivated(&endpoint, 0, &sessionId, "audit", 0, nullptr, &anonymous);
        _QxSEndpointOnUrlMismatch(&endpoint, 0, "audit", "42", nullptr, "", nullptr, "opc.tcp://elsewhere");
        EXPECT_EQ(_QxSEndpointOnInvalidCertificate(&endpoint, OpcUa_BadCertificateUntrusted, nullptr, "", 1), 0u);
        // This notification is called straight on the library's Session, made without a core
        // handle. It is the sixth source of an event, after the five endpoint up-calls.
        Velquin::Server::Session session(nullptr);
        session.onTransactionCancelled(static_cast<tagEnumStatusCode>(OpcUa_Good), 4711, "audit");
        size_t built = 0;
        size_t unreported = 0;
        // One message marks an event being built and the other its failed report; the two are
        // counted apart, as an event can only fail to be reported after it was built.
        for (const CapturedRecord& r : log.records()) {
            built += r.message.find("BaseEventNotification::init") == 0 ? 1 : 0;
            unreported += r.message == "An audit event could not be reported: BadInternalError" ? 1 : 0;
        }
        // Four void notifications, the invalid certificate and the cancelled transaction make six
        // events.
        EXPECT_EQ(built, on ? 6u : 0u);
        EXPECT_EQ(unreported, on ? 6u : 0u);
    }
    // Switched off again, so that the setting does not outlast the test.
    ASSERT_EQ(QxBApplicationSetEnableAuditEvents(application, false), 0u);
    QxBApplicationReleaseHandle(application);
}

/* The deletion road with the core's own endpoint, session and deletion
 * transaction: slot 2 on addSession, slot 3 when the deletion asks. */
class TestEndpoint : public QxServerEndpoint {
public:
    // Makes the core's open state settable from a test, so that no real connection has to be
    // opened.
    void setOpen(bool open) { setOpenState(open); }
};

class DeletionRoad : public EndpointUpcallsTest {
protected:
    // The slots are filled before the endpoint is used, because addSession and the deletion both
    // go through them.
    void SetUp() override {
        EndpointUpcallsTest::SetUp();
        ASSERT_EQ(globals_server_advise(), 0u);
        m_endpoint = new TestEndpoint();
        m_endpoint->setOpen(true);
    }
    // Undoes a test that ended with the session still tied to its endpoint, then drops both
    // objects before the slot table is emptied.
    void TearDown() override {
        // A test may have made no session, or one that no longer has an endpoint; then there is
        // nothing to untie.
        if (!m_session.isNull() && !m_session->getEndpoint().isNull()) {
            m_endpoint->removeSession(m_session->getSessionNumber());
            m_session->close(nullptr);
            // Cuts the link from the session to the endpoint, so neither keeps the other in use
            // when the pointers are dropped.
            m_session->setEndpoint(nullptr);
        }
        m_session = nullptr;
        // Closed before the last reference held here goes, so the endpoint is not dropped in its
        // open state.
        m_endpoint->setOpen(false);
        m_endpoint = nullptr;
        const QxServerCallbackFunctions empty = {};
        QxServerAdvise(&empty);
        EndpointUpcallsTest::TearDown();
    }
    // A session added to the endpoint through slot 2; answers addSession's status.
    tagEnumStatusCode addSession() {
        m_session = new QxServerSession();
        // The number is the key by which TearDown takes the session off the endpoint again.
        m_session->setSessionNumber(5);
        m_session->setEndpoint(m_endpoint.get());
        m_session->setActivated(true);
        // The cast to ApiObject comes before the one to a void pointer, because a base class can
        // lie at another address than the whole object and the twin's core handle is compared as a
        // bare address.
        RecordingEndpoint::m_expectedSession = static_cast<ApiObject*>(m_session.get());
        return m_endpoint->addSession(m_session.get());
    }
    // Starts the library's deletion of the session; true when it ended.
    bool deleteSession() {
        NaltoUtil::Event done;
        EXPECT_TRUE(done.create(true, false));
        // The transaction gets the address of the local event and signals it when the deletion has
        // ended.
        KwCmnPointer<QxServerDeleteSessionTransaction> t(
            new QxServerDeleteSessionTransaction(m_session.get(), false, &done));
        EXPECT_EQ(code(t->start()), OpcUa_Good);
        // Asks without waiting: the deletion must have finished inside start(), or it is held up
        // by a request nobody has completed.
        const bool ended = done.waitFor(0);
        // An unfinished transaction is cleared here because it still has the address of the event,
        // which goes away on return.
        if (!ended) t->clear();
        return ended;
    }
    KwCmnPointer<TestEndpoint> m_endpoint;
    KwCmnPointer<QxServerSession> m_session;
};

TEST_F(DeletionRoad, ABadOnCreateSessionKeepsTheSessionOffTheEndpoint) {
    // The create hook refuses the first session. addSession() has to hand that status on and leave
    // the endpoint's count at 0.
    g_seen.answer = cBadAnswer;
    EXPECT_EQ(code(addSession()), cBadAnswer);
    EXPECT_EQ(m_endpoint->getSessionCount(), 0u);
    g_seen.answer = OpcUa_Good;
    // The helper makes a new session each time, so this is a fresh attempt and not a retry with
    // the refused object.
    EXPECT_EQ(code(addSession()), OpcUa_Good);
    EXPECT_EQ(m_endpoint->getSessionCount(), 1u);
    EXPECT_EQ(g_seen.calls, (std::vector<std::string>{"create|twin", "create|twin"}));
    EXPECT_EQ(g_seen.live, 0);
}

TEST_F(DeletionRoad, TheDefaultDeletionAsksAnOverriddenHookWithTheSessionAndCompletes) {
    m_creator.endpoints = RecordingCreator::Deleting;
    ASSERT_EQ(code(addSession()), OpcUa_Good);
    // Drops the create entry, so the comparison below holds only the deletion's calls.
    g_seen.calls.clear();
    g_seen.answer = cBadAnswer;  // the hook cannot stop a deletion
    EXPECT_TRUE(deleteSession());
    // The request reaches handleDeleteSession first, and the library's handler then asks
    // onDeleteSession with the session that was stored as expected.
    EXPECT_EQ(g_seen.calls, (std::vector<std::string>{"handleDelete|twin", "delete|the session"}));
    EXPECT_EQ(m_endpoint->getSessionCount(), 0u);
    EXPECT_EQ(g_seen.live, 0);
    EXPECT_EQ(g_seen.underLock, 0);
}

TEST_F(DeletionRoad, WithoutAnOverriddenHookTheSessionsTwinIsNotEvenMade) {
    m_creator.endpoints = RecordingCreator::Plain;
    ASSERT_EQ(code(addSession()), OpcUa_Good);
    // Read after the session was added, since the create slot may already have asked for a twin;
    // only twins made by the deletion would raise it further.
    const int made = m_creator.sessionsMade;
    EXPECT_TRUE(deleteSession());
    EXPECT_EQ(m_creator.sessionsMade, made);
    EXPECT_EQ(m_endpoint->getSessionCount(), 0u);
}

TEST_F(DeletionRoad, AKeptRequestHoldsTheDeletionUntilTheApplicationCompletesIt) {
    m_creator.endpoints = RecordingCreator::Deleting;
    ASSERT_EQ(code(addSession()), OpcUa_Good);
    // The endpoint will keep the request and answer good, which leaves the decision on when the
    // deletion ends with the test.
    g_seen.completeDeletions = false;
    NaltoUtil::Event done;
    ASSERT_TRUE(done.create(true, false));
    // Built by hand and not through deleteSession(), which would clear the transaction as soon as
    // it found it unfinished.
    KwCmnPointer<QxServerDeleteSessionTransaction> t(new QxServerDeleteSessionTransaction(m_session.get(), false, &done));
    EXPECT_EQ(code(t->start()), OpcUa_Good);
    // start() answered good although the deletion is still open, so its status only says that the
    // request was handed over.
    EXPECT_FALSE(done.waitFor(0));
    ASSERT_EQ(g_seen.kept.size(), 1u);
    // A kept request still leads to the right core session after the up-call has returned.
    EXPECT_EQ(g_seen.kept[0]->getSession()->getCoreHandle(), static_cast<void*>(static_cast<ApiObject*>(m_session.get())));
    // Completing the request lets the transaction go on to its end in this same call, as the event
    // is signalled right after it.
    EXPECT_EQ(code(g_seen.kept[0]->complete()), OpcUa_Good);
    EXPECT_TRUE(done.waitFor(0));
    // A request can be completed once; a second try changes nothing and says so with its own
    // status.
    EXPECT_EQ(code(g_seen.kept[0]->complete()), OpcUa_BadNothingToDo);
    g_seen.kept.clear();
    EXPECT_EQ(m_endpoint->getSessionCount(), 0u);
}

// Without the application's decision (no twin, or a throwing one) the deletion still ends.
TEST_F(DeletionRoad, AMissingEndpointTwinOrAThrowingHandlerStillEndsTheDeletion) {
    // The first round has no endpoint twin, the second a twin whose handler throws.
    for (const bool raise : {false, true}) {
        SCOPED_TRACE(raise ? "throws" : "no twin");
        m_creator.endpoints = raise ? RecordingCreator::Deleting : RecordingCreator::None;
        // Off while the session is added, or the create hook would throw as well and the session
        // would be refused.
        g_seen.raise = false;
        if (!m_session.isNull()) m_session = nullptr;
        // The session is added by hand when the endpoint has no twin to accept it.
        m_session = new QxServerSession();
        m_session->setSessionNumber(raise ? 6 : 7);
        m_session->setEndpoint(m_endpoint.get());
        if (raise) {
            ASSERT_EQ(code(m_endpoint->addSession(m_session.get())), OpcUa_Good);
        } else {
            // Without a twin the create slot answers BadInternalError and the session stays off
            // the endpoint. The session still names its endpoint, so its deletion reaches slot 3
            // all the same.
            EXPECT_EQ(code(m_endpoint->addSession(m_session.get())), OpcUa_BadInternalError);
        }
        // From here on the handler throws, in the second round only; the first round stays without
        // a twin.
        g_seen.raise = raise;
        LogCapture log;
        NaltoUtil::Logger::instance()->enableTraceLevel(NaltoUtil::TraceGroup::Api, NaltoUtil::TraceLevel::All);
        EXPECT_TRUE(deleteSession()) << "the request was completed for the application";
        bool logged = false;
        // The record has to begin with this text, which tells the forced completion from other
        // errors logged on the way.
        for (const CapturedRecord& r : log.records())
            logged = logged || (r.level == NaltoUtil::TraceLevel::Error &&
                                r.message.find("_QxSEndpointHandleDeleteSession: the delete-session request was "
                                               "completed without the application") == 0);
        EXPECT_TRUE(logged);
        EXPECT_EQ(g_seen.live, 0);
    }
}

}  // namespace

}  // namespace endpointupcalls_test

namespace endpointupcalls_test {
namespace {

// The endpoint's twin in the core, as the application's handle class.
ObjectPointer<Endpoint> TwinOf(QxServerEndpoint* core) {
    // The twin comes back with a reference that the caller must release.
    Velquin::Base* twin = static_cast<Velquin::Base*>(QxGetApiHandle(static_cast<ApiObject*>(core), false));
    // Null if the twin is of another class. The pointer takes a reference of its own, so the
    // release on the next line does not end the twin.
    ObjectPointer<Endpoint> endpoint(dynamic_cast<Endpoint*>(twin));
    if (twin != nullptr) twin->release();
    return endpoint;
}

/* A handle made by the application configures its closed core endpoint:
 * what is set reads back; a user certificate place that does not exist is
 * kept and answered with BadInvalidArgument; a null policy or certificate
 * is BadInvalidArgument; a fresh endpoint is closed and has no sessions. */
TEST_F(EndpointUpcallsTest, AnEndpointMadeByTheApplicationIsConfiguredWhileClosed) {
    ObjectPointer<Endpoint> endpoint = Endpoint::create();
    ASSERT_NE(endpoint.get(), nullptr);
    ASSERT_NE(endpoint->getCoreHandle(), nullptr);
    EXPECT_FALSE(endpoint->getIsOpen());
    EXPECT_TRUE(endpoint->getSessions().empty());
    EXPECT_EQ(code(endpoint->setUrl("opc.tcp://localhost:48481")), OpcUa_Good);
    EXPECT_EQ(endpoint->getUrl(), "opc.tcp://localhost:48481");
    EXPECT_EQ(code(endpoint->setRestrictToSingleInterface(true)), OpcUa_Good);
    EXPECT_TRUE(endpoint->isRestrictedToSingleInterface());
    EXPECT_EQ(code(endpoint->addSecurityConfiguration(static_cast<tagEnumMessageSecurityMode>(1),
                                                      "http://opcfoundation.org/UA/SecurityPolicy#None")),
              OpcUa_Good);
    // A null policy is refused before a real one is added, so the good answer below also shows
    // that the refusal did no harm.
    EXPECT_EQ(code(endpoint->addUserTokenPolicy(nullptr)), OpcUa_BadInvalidArgument);
    Velquin::UserTokenPolicy anonymous;
    anonymous.setPolicyId("anonymous");
    anonymous.setTokenType(static_cast<tagEnumUserTokenType>(0));
    EXPECT_EQ(code(endpoint->addUserTokenPolicy(&anonymous)), OpcUa_Good);
    const std::string missing = "/nonexistent/ostrik/user-trust";
    // The location does not exist, so the status reports it, yet the text is stored. A caller that
    // sees the bad status must not assume that the old value is still in place.
    EXPECT_EQ(code(endpoint->setUserCertificateTrustListLocation(missing)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(endpoint->getUserCertificateTrustListLocation(), missing) << "kept all the same";
    EXPECT_EQ(code(endpoint->setUserCertificateIssuerListLocation("/tmp")), OpcUa_Good);
    EXPECT_EQ(endpoint->getUserCertificateIssuerListLocation(), "/tmp");
    EXPECT_EQ(code(endpoint->setUserCertificateRevocationListLocation("/tmp")), OpcUa_Good);
    EXPECT_EQ(endpoint->getUserCertificateRevocationListLocation(), "/tmp");
    EXPECT_EQ(code(endpoint->validateUserCertificate(nullptr)), OpcUa_BadInvalidArgument);
    // Asking the core endpoint for its twin gives back the very object that create() made and not
    // a second one. The reference that comes with the answer is released below.
    Velquin::Base* twin = static_cast<Velquin::Base*>(QxGetApiHandle(endpoint->getCoreHandle(), false));
    EXPECT_EQ(twin, endpoint.get()) << "the handle is its core endpoint's twin";
    if (twin != nullptr) twin->release();
}

// While open every setter is refused and changes nothing; the endpoint's sessions come as their twins.
TEST_F(DeletionRoad, AnOpenEndpointRefusesItsSettersAndListsItsSessions) {
    // The twin is held for the whole test, so the settings and the session list are checked
    // through one handle.
    ObjectPointer<Endpoint> endpoint = TwinOf(m_endpoint.get());
    ASSERT_NE(endpoint.get(), nullptr);
    // Closed for a moment because the URL can only be set then; the value stored here is what the
    // refused setter must leave alone.
    m_endpoint->setOpen(false);
    ASSERT_EQ(code(endpoint->setUrl("opc.tcp://localhost:48482")), OpcUa_Good);
    m_endpoint->setOpen(true);
    EXPECT_TRUE(endpoint->getIsOpen());
    EXPECT_TRUE(endpoint->getSessions().empty());
    EXPECT_EQ(code(endpoint->setUrl("opc.tcp://elsewhere:1")), OpcUa_BadInvalidState);
    EXPECT_EQ(endpoint->getUrl(), "opc.tcp://localhost:48482");
    EXPECT_EQ(code(endpoint->setRestrictToSingleInterface(true)), OpcUa_BadInvalidState);
    // Still the default, so the refused call did not store its value before answering.
    EXPECT_FALSE(endpoint->isRestrictedToSingleInterface());
    EXPECT_EQ(code(endpoint->setUserCertificateTrustListLocation("/tmp")), OpcUa_BadInvalidState);
    EXPECT_EQ(code(endpoint->addSecurityConfiguration(static_cast<tagEnumMessageSecurityMode>(1),
                                                      "http://opcfoundation.org/UA/SecurityPolicy#None")),
              OpcUa_BadInvalidState);
    // The recording endpoint answers good by default, so slot 2 lets the session onto the endpoint
    // and the list has something to show.
    ASSERT_EQ(code(addSession()), OpcUa_Good);
    const std::vector<ObjectPointer<Session>> sessions = endpoint->getSessions();
    ASSERT_EQ(sessions.size(), 1u);
    // The listed twin leads back to the core session that was just added.
    EXPECT_EQ(sessions[0]->getCoreHandle(), static_cast<void*>(static_cast<ApiObject*>(m_session.get())));
    // The reference to const selects the const form of getSessions(), which has to list the same
    // session.
    const Endpoint& constant = *endpoint;
    EXPECT_EQ(constant.getSessions().size(), 1u);
}

}  // namespace
}  // namespace endpointupcalls_test
