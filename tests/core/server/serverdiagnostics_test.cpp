// The server's diagnostics in memory: what each hook does to the summary,
// the session, security and subscription records and the pending work of
// the node update, the log records it writes, counts that never wrap below
// 0, hooks from many threads while a reader holds the object's lock, and the
// singleton read while it is replaced.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/server/qxserverdiagnostics.h"
#include "core/server/qxserversession.h"
#include "core/types/applicationdescriptionstruct.h"
#include "core/types/bytestringstruct.h"
#include "nalto_sync.h"
#include "opcua_statuscodes.h"
#include "qx_enumerations.h"
#include "qx_statics.h"
#include "tests/utils/log_capture.h"
#include "test_status.h"

namespace serverdiagnostics_test {

namespace {

// Ids built here share the first argument 1 and differ by number alone, so two calls with the same
// number give equal ids. Tests rely on this to name a session again without keeping its id, as the
// reader thread does with Session(100).
NodeIdStruct Session(unsigned int number) {
    NodeIdStruct id;
    id.setNumeric_API(1, number);
    return id;
}

// The diagnostics with the switch that the node update's life cycle turns.
class TestDiagnostics : public QxServerDiagnostics {
public:
    // Turns the flag that decides whether hooks note pending work. The flag is written under the
    // object's own lock. No nodes are made or removed by this switch, so a test sees the
    // bookkeeping alone.
    void enable(bool on) {
        NaltoUtil::SyncLock guard(m_sync);
        m_enabled = on;
    }
};

// Googletest builds a new fixture for each test, so d starts with counts at 0 and no records.
// Tests that need the base class itself, because a derived class is served differently, make their
// own QxServerDiagnostics and use d as the derived case.
class ServerDiagnostics : public testing::Test {
protected:
    // A fatal assertion here skips the test body, but TearDown still runs. It must therefore cope
    // with d not having been set yet, which assigning nullptr does.
    void SetUp() override {
        // The process-wide locks that two hooks take before the object's own.
        ASSERT_EQ(code(Statics::init()), OpcUa_Good);
        d = new TestDiagnostics();
        // Drops whatever was captured while the statics and the object were set up, so that the
        // first call of lines() returns only what the test itself caused.
        log.clear();
    }
    // The reverse of SetUp: the fixture lets go of the object while the process-wide locks still
    // exist, and only then are the statics taken down. Swapping the two lines would let the
    // object's end run without them.
    void TearDown() override {
        d = nullptr;
        Statics::uninit();
    }

    // Creates a session with fixed details, so that tests can compare records and log lines with
    // literals. The timeout has a fraction, 30000.5, because the record and the log line treat it
    // differently. Each call also writes an Info line: a test that compares log lines afterwards
    // has to clear the log or expect that line. The tick matters only to tests of the last contact
    // time.
    void create(const NodeIdStruct& session, unsigned int tick = 0) {
        ApplicationDescriptionStruct client;
        client.setApplicationUri("urn:client");
        ByteStringStruct certificate;
        const unsigned char bytes[] = {1, 2, 3};
        certificate.init(3, bytes);
        d->onSessionCreated(session, "Operator panel", client, "urn:server", "opc.tcp://host:4840", 30000.5, 65536,
                            "UA Binary", "TCP", 3, "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256",
                            certificate, tick);
    }
    // The check is not fatal: for a session without a record the test is marked failed, goes on,
    // and gets a default record back. Where the record is meant to be absent, call
    // getSessionRecord directly and expect false.
    SessionDiagnosticsDataTypeStruct sessionRecord(const NodeIdStruct& session) {
        SessionDiagnosticsDataTypeStruct record;
        EXPECT_TRUE(d->getSessionRecord(session, record));
        return record;
    }
    // Returns a copy, so a test can keep one summary from before a hook and compare it with
    // another from after. Two calls in one expression are two separate readings.
    ServerDiagnosticsSummaryDataTypeStruct summary() {
        ServerDiagnosticsSummaryDataTypeStruct s;
        d->getSummary(s);
        return s;
    }
    // The lookup goes by the subscription id alone, without a session, so tests must keep these
    // ids distinct across sessions. As in sessionRecord, a missing record fails the test but
    // returns a default one.
    SubscriptionDiagnosticsDataTypeStruct subscription(unsigned int id) {
        SubscriptionDiagnosticsDataTypeStruct record;
        EXPECT_TRUE(d->findSubscriptionRecord(id, record)) << id;
        return record;
    }
    // The messages of the records written since the last call, at the level given.
    std::vector<std::string> lines(unsigned int level) {
        std::vector<std::string> out;
        for (const CapturedRecord& r : log.records()) {
            // rfind with start position 0 can match only at the beginning, so this is a prefix
            // test. It covers records of every level, also those that the filter below leaves out.
            EXPECT_EQ(r.source.rfind("QxServerDiagnostics(", 0), 0u) << r.source << " " << r.message;
            if (r.level == level) out.push_back(r.message);
        }
        // Clears all levels, not just the one asked for. A second call for another level right
        // after this one returns nothing, so a test that cares about both Info and Warning lines
        // must choose one per step.
        log.clear();
        return out;
    }

    LogCapture log;
    KwCmnPointer<TestDiagnostics> d;
};

// The type checks need only the object, while the second half works on the process-wide singleton,
// which is separate from d.
TEST_F(ServerDiagnostics, ClassCodeNineAndOneSingletonMadeOnDemand) {
    EXPECT_EQ(d->getApiObjectType(), ApiClassType_ServerDiagnostics);
    EXPECT_TRUE(d->isOfType(ApiClassType_ServerDiagnostics));
    for (tagEnumApiClassType other : {ApiClassType_None, ApiClassType_Application, ApiClassType_ServerAddressSpaceRoot})
        EXPECT_FALSE(d->isOfType(other)) << other;
    EXPECT_FALSE(d->isEnabled_API());
    // Uninstalls any singleton left by earlier code in the process, so that the next call has to
    // make one. The second call must then return that same object, which the comparison of raw
    // pointers shows.
    QxServerDiagnostics::setInstance(nullptr);
    KwCmnPointer<QxServerDiagnostics> made = QxServerDiagnostics::instance();
    ASSERT_FALSE(made.isNull());
    EXPECT_EQ(QxServerDiagnostics::instance().get(), made.get());
}

// Follows one session id through creation, six activations, a second creation and the three ways
// to end, checking the log, the records and the summary after each stage. The stages build on each
// other: the cumulated count of 2 near the end, for example, comes from both creations.
TEST_F(ServerDiagnostics, ASessionsLifeFromCreationToClose) {
    const NodeIdStruct s = Session(7);
    create(s, 1000);
    const std::string text = s.toString();
    // The line shows the timeout 30000.5 as 30000, while the record checked below keeps the
    // fraction. The security mode's name is taken from the same lookup function rather than
    // written out, so this test does not fix its spelling.
    EXPECT_EQ(lines(NaltoUtil::TraceLevel::Info),
              std::vector<std::string>{"Created session " + text +
                                       ": SessionName: Operator panel, ServerUri: urn:server, EndpointUrl: "
                                       "opc.tcp://host:4840, SessionTimeout: 30000, MaxResponseMessageSize: 65536, "
                                       "Encoding: UA Binary, TransportProtocol: TCP, MessageSecurityMode: " +
                                       std::string(QxGetEnumMessageSecurityModeString(
                                           static_cast<tagEnumMessageSecurityMode>(3))) +
                                       ", SecurityPolicyUri: http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256"});
    SessionDiagnosticsDataTypeStruct record = sessionRecord(s);
    EXPECT_EQ(record.m_sessionId, s);
    EXPECT_STREQ(record.m_sessionName, "Operator panel");
    EXPECT_STREQ(record.m_clientDescription.m_applicationUri, "urn:client");
    EXPECT_STREQ(record.m_endpointUrl, "opc.tcp://host:4840");
    EXPECT_EQ(record.m_actualSessionTimeout, 30000.5);
    EXPECT_EQ(record.m_maxResponseMessageSize, 65536u);
    // The connection time comes from the clock, so no exact value can be expected, only that it
    // was set. Until the first request arrives the last contact equals it, which later tests use
    // as the base for measuring elapsed time.
    EXPECT_NE(record.m_clientConnectionTime.getValue(), 0u);
    EXPECT_EQ(record.m_clientLastContactTime.getValue(), record.m_clientConnectionTime.getValue());
    SessionSecurityDiagnosticsDataTypeStruct security;
    ASSERT_TRUE(d->getSecurityRecord(s, security));
    EXPECT_STREQ(security.m_encoding, "UA Binary");
    EXPECT_STREQ(security.m_transportProtocol, "TCP");
    EXPECT_EQ(security.m_securityMode, 3);
    EXPECT_EQ(security.m_clientCertificate.getLength(), 3u);
    // A known session without subscriptions answers true with an empty list. That differs from a
    // closed session, for which the same call returns false further down.
    QxServerDiagnostics::SubscriptionList list;
    EXPECT_TRUE(d->getSubscriptionRecords(s, list));
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(summary().m_currentSessionCount, 1u);
    EXPECT_EQ(summary().m_cumulatedSessionCount, 1u);

    // Six activations by different users: the history keeps the latest five, oldest first.
    for (int i = 1; i <= 6; ++i)
        d->onSessionActivated(s, {"de-DE", "en"}, "user" + std::to_string(i), "UserName");
    std::vector<std::string> activated = lines(NaltoUtil::TraceLevel::Info);
    ASSERT_EQ(activated.size(), 6u);
    EXPECT_EQ(activated.back(), "Activated session " + text + ": ClientUserId: user6, AuthenticationMechanism: UserName");
    ASSERT_TRUE(d->getSecurityRecord(s, security));
    EXPECT_STREQ(security.m_clientUserIdOfSession, "user6");
    EXPECT_STREQ(security.m_authenticationMechanism, "UserName");
    // With room for five names, the sixth activation pushes out user1. Index 0 then holds user2
    // and index 4 holds user6, hence the i + 2 below. The newest history entry is also the current
    // user id.
    ASSERT_EQ(security.m_noOfClientUserIdHistory, 5u);
    for (unsigned int i = 0; i < 5; ++i)
        EXPECT_EQ(std::string(security.m_clientUserIdHistory[i]), "user" + std::to_string(i + 2));
    record = sessionRecord(s);
    ASSERT_EQ(record.m_noOfLocaleIds, 2u);
    EXPECT_STREQ(record.m_localeIds[0], "de-DE");
    EXPECT_STREQ(record.m_localeIds[1], "en");

    // Made again under the same id: new records replace the old ones, still one current session.
    create(s, 2000);
    // The earlier activations had set two locale ids. Finding none shows that the second creation
    // replaced the record instead of updating it. The summary tells the two counts apart: one id
    // is current, but two creations have been counted.
    EXPECT_EQ(sessionRecord(s).m_noOfLocaleIds, 0u);
    EXPECT_EQ(summary().m_currentSessionCount, 1u);
    EXPECT_EQ(summary().m_cumulatedSessionCount, 2u);

    // All three hooks are called for the same session, in the order in which a timed-out session
    // could pass through them. Each writes its own line, the timeout and the abort each raise
    // their own counter by 1, and after the close no current session is left.
    d->onSessionTimedOut(s);
    d->onSessionAborted(s);
    d->onSessionClosed(s);
    EXPECT_EQ(lines(NaltoUtil::TraceLevel::Info),
              (std::vector<std::string>{"Created session " + text + ": SessionName: Operator panel, ServerUri: "
                                        "urn:server, EndpointUrl: opc.tcp://host:4840, SessionTimeout: 30000, "
                                        "MaxResponseMessageSize: 65536, Encoding: UA Binary, TransportProtocol: TCP, "
                                        "MessageSecurityMode: " +
                                            std::string(QxGetEnumMessageSecurityModeString(
                                                static_cast<tagEnumMessageSecurityMode>(3))) +
                                            ", SecurityPolicyUri: "
                                            "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256",
                                        "Session " + text + " timed out", "Aborted session " + text,
                                        "Closed session " + text}));
    // All three lookups must fail together. If one kind of record were left behind after a close,
    // a reader could still find data about a session that no longer exists.
    EXPECT_FALSE(d->getSessionRecord(s, record));
    EXPECT_FALSE(d->getSecurityRecord(s, security));
    EXPECT_FALSE(d->getSubscriptionRecords(s, list));
    const ServerDiagnosticsSummaryDataTypeStruct after = summary();
    EXPECT_EQ(after.m_currentSessionCount, 0u);
    EXPECT_EQ(after.m_sessionTimeoutCount, 1u);
    EXPECT_EQ(after.m_sessionAbortCount, 1u);
    // The hooks of a session that is gone change no record and raise nothing.
    d->onSessionActivated(s, {"fr"}, "late", "Anonymous");
    // The session's records are already gone, so these hooks have nowhere to count. They must also
    // not create a record as a side effect, which the lookup after them checks.
    d->onRequestReceived(s, ServiceType_Read, 3000);
    d->onPublishRequestEnqueued(s);
    EXPECT_FALSE(d->getSessionRecord(s, record));
}

// Each service type counts in the session's total, Read to UnregisterNodes also in their own counter.
TEST_F(ServerDiagnostics, ReceivedRequestsByServiceAndTheLastContact) {
    const NodeIdStruct s = Session(8);
    // The creation tick lies 0x100 ms before the 32-bit tick count wraps to 0, which makes the
    // requests below arrive with numerically smaller ticks than the creation.
    create(s, 0xFFFFFF00u);
    const unsigned long long connected = sessionRecord(s).m_clientConnectionTime.getValue();
    // Holds 34 different service types, while the record has 28 counters of its own. Six of these
    // requests therefore show up in the session's total and nowhere else.
    const unsigned int types[] = {2, 4, 5, 6, 7, 36, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23,
                                  24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35};
    // The tick count wraps between the creation and the first request: 0x100 + 0x100 ms later.
    unsigned int tick = 0x100;
    // The ticks rise by 10 per request, from 256 to 256 + 34 * 10 = 596. That last value is used
    // by the extra Read after the loop, so that request decides the last contact time.
    for (unsigned int type : types) {
        d->onRequestReceived(s, static_cast<tagEnumServiceType>(type), tick);
        tick += 10;
    }
    d->onRequestReceived(s, ServiceType_Read, tick);
    // A copy taken after the last request. The table of pointers below points into this local
    // copy, so it must stay in scope while the counters are checked.
    const SessionDiagnosticsDataTypeStruct record = sessionRecord(s);
    // 34 types plus the second Read make 35. The total counts services with and without a counter
    // of their own alike.
    EXPECT_EQ(record.m_totalRequestCount.m_totalCount, sizeof(types) / sizeof(types[0]) + 1);
    EXPECT_EQ(record.m_totalRequestCount.m_errorCount, 0u);
    // In the standard order of the record, one each, Read twice.
    const ServiceCounterDataTypeStruct* counters[] = {
        &record.m_readCount, &record.m_historyReadCount, &record.m_writeCount, &record.m_historyUpdateCount,
        &record.m_callCount, &record.m_createMonitoredItemsCount, &record.m_modifyMonitoredItemsCount,
        &record.m_setMonitoringModeCount, &record.m_setTriggeringCount, &record.m_deleteMonitoredItemsCount,
        &record.m_createSubscriptionCount, &record.m_modifySubscriptionCount, &record.m_setPublishingModeCount,
        &record.m_publishCount, &record.m_republishCount, &record.m_transferSubscriptionsCount,
        &record.m_deleteSubscriptionsCount, &record.m_addNodesCount, &record.m_addReferencesCount,
        &record.m_deleteNodesCount, &record.m_deleteReferencesCount, &record.m_browseCount,
        &record.m_browseNextCount, &record.m_translateBrowsePathsToNodeIdsCount, &record.m_queryFirstCount,
        &record.m_queryNextCount, &record.m_registerNodesCount, &record.m_unregisterNodesCount};
    // The bound 28 must match the number of pointers in the table; a new counter needs both
    // changed. Index 0 is the Read counter and expects 2 because of the extra request.
    for (size_t i = 0; i < 28; ++i) EXPECT_EQ(counters[i]->m_totalCount, i == 0 ? 2u : 1u) << "counter " << i;
    // 256 ms up to the wrap plus 340 ms for the loop plus the first tick of 256 ms give 852 ms.
    // Unsigned subtraction gives the same: 596 - 0xFFFFFF00 is 852 modulo 2^32. Times in the
    // record are in units of 100 ns, so each millisecond is 10000 units and the expected
    // difference is 8,520,000.
    const unsigned long long elapsedMs = 0x100 + (tick - 0x100) + 0x100;
    EXPECT_EQ(record.m_clientLastContactTime.getValue() - connected, elapsedMs * 10000ULL);
    EXPECT_EQ(d->getRequestCount(s, ServiceType_Read), 2u);
    // A service without a counter of its own reads as 0 here, whether or not it was requested.
    // Such requests can be seen only in the session's total.
    EXPECT_EQ(d->getRequestCount(s, ServiceType_CreateSession), 0u);
    // A session without a record: nothing, and no record made.
    d->onRequestReceived(Session(99), ServiceType_Read, 5);
    SessionDiagnosticsDataTypeStruct none;
    EXPECT_FALSE(d->getSessionRecord(Session(99), none));
}

// The 17 security codes and their neighbours, with and without a session, on a service with a counter of its own.
TEST_F(ServerDiagnostics, FailedRequestsSecurityCodesAndTheirNeighbours) {
    const NodeIdStruct s = Session(9);
    create(s);
    // create() has written its own Info line. It must go before the loop, which compares the
    // complete list of lines for each case.
    log.clear();
    // The table walks the range 0x8013 to 0x8021, which gives 15 codes, plus the two single codes
    // outside it, and puts the values next to the range on both sides. The entry 0x801F0001 has a
    // low bit set and still counts as security, so the classification has to look at the upper 16
    // bits only.
    const struct {
        unsigned int status;
        bool security;
    } cases[] = {{0x80120000u, false},                   // BadCertificateInvalid, below the range
                 {OpcUa_BadSecurityChecksFailed, true},  // 0x80130000
                 {OpcUa_BadCertificateTimeInvalid, true},
                 {OpcUa_BadCertificateIssuerTimeInvalid, true},
                 {OpcUa_BadCertificateHostNameInvalid, true},
                 {OpcUa_BadCertificateUriInvalid, true},
                 {OpcUa_BadCertificateUseNotAllowed, true},
                 {OpcUa_BadCertificateIssuerUseNotAllowed, true},
                 {OpcUa_BadCertificateUntrusted, true},
                 {OpcUa_BadCertificateRevocationUnknown, true},
                 {OpcUa_BadCertificateIssuerRevocationUnknown, true},
                 {OpcUa_BadCertificateRevoked, true},
                 {OpcUa_BadCertificateIssuerRevoked, true},
                 {OpcUa_BadUserAccessDenied, true},
                 {OpcUa_BadIdentityTokenInvalid, true},
                 {OpcUa_BadIdentityTokenRejected, true},  // 0x80210000
                 {0x80220000u, false},                     // BadSecureChannelIdInvalid, above it
                 {0x80230000u, false},
                 {OpcUa_BadNonceInvalid, true},     // 0x80240000
                 {OpcUa_BadNoDeleteRights, true},   // 0x80690000
                 {0x801F0001u, true},               // BadUserAccessDenied with information bits
                 {OpcUa_BadNodeIdUnknown, false},
                 {OpcUa_BadTimeout, false},
                 {OpcUa_BadInternalError, false}};
    // Each code is reported twice for the same service, first with the session and then without.
    // The summary therefore moves by 2 per case and the session's record by 1. Before and after
    // are compared instead of absolute numbers, because the counts go on growing through the loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status));
        const tagEnumStatusCode status = QxStatus(c.status);
        EXPECT_EQ(QxServerDiagnostics::isSecurityFailure(status), c.security);
        const ServerDiagnosticsSummaryDataTypeStruct before = summary();
        const SessionDiagnosticsDataTypeStruct was = sessionRecord(s);
        d->onRequestFailed(s, ServiceType_Write, status);
        d->onRequestFailed(ServiceType_Write, status);
        const ServerDiagnosticsSummaryDataTypeStruct after = summary();
        EXPECT_EQ(after.m_rejectedRequestsCount, before.m_rejectedRequestsCount + 2);
        EXPECT_EQ(after.m_securityRejectedRequestsCount, before.m_securityRejectedRequestsCount + (c.security ? 2 : 0));
        // A failed Write rejects a request, never a session. Both session rejection counts stay
        // put even for security codes.
        EXPECT_EQ(after.m_rejectedSessionCount, before.m_rejectedSessionCount);
        EXPECT_EQ(after.m_securityRejectedSessionCount, before.m_securityRejectedSessionCount);
        const SessionDiagnosticsDataTypeStruct now = sessionRecord(s);
        // The failure hook raises the error count in the total and in the service's own counter,
        // but leaves the number of requests alone. Requests are counted by the hook for their
        // arrival, so counting here too would count a failed request twice.
        EXPECT_EQ(now.m_totalRequestCount.m_errorCount, was.m_totalRequestCount.m_errorCount + 1);
        EXPECT_EQ(now.m_writeCount.m_errorCount, was.m_writeCount.m_errorCount + 1);
        EXPECT_EQ(now.m_writeCount.m_totalCount, was.m_writeCount.m_totalCount);
        EXPECT_EQ(now.m_unauthorizedRequestCount, was.m_unauthorizedRequestCount + (c.security ? 1 : 0));
        // The lookup returns a null pointer for a status it has no name for, and building a
        // std::string from that is undefined behaviour. The log line carries the placeholder text
        // in that case, so the test expects the same text.
        const std::string name = QxGetEnumStatusCodeString(status) != nullptr ? QxGetEnumStatusCodeString(status)
                                                                               : " -- null char* string -- ";
        const std::string tail = c.security ? " failed for security reasons: " + name : " failed: " + name;
        // The overload without a session logs the text of a default node id in the session's
        // place. Apart from that the two lines are the same.
        const std::vector<std::string> expected = {"Service call Write in session " + s.toString() + tail,
                                                   "Service call Write in session " + NodeIdStruct().toString() + tail};
        // Security failures are logged as warnings, others as information. A line written at the
        // wrong level leaves this list empty, so the comparison also checks the level.
        EXPECT_EQ(lines(c.security ? NaltoUtil::TraceLevel::Warning : NaltoUtil::TraceLevel::Info), expected);
    }
    // The table has 24 entries and each was reported twice, yet 24 is expected rather than 48:
    // only failures that name a session go into this count.
    EXPECT_EQ(d->getSessionFailedRequestCount(), sizeof(cases) / sizeof(cases[0]));
}

// CreateSession and ActivateSession failures reject a session too, known or not; other services have no counter.
TEST_F(ServerDiagnostics, FailedSessionServicesRejectSessions) {
    const NodeIdStruct s = Session(10);
    create(s);
    // The last two columns are the expected increases of the two session rejection counts. The
    // second is 1 only where the service sets up a session and the status is a security code.
    // CloseSession with BadUserAccessDenied is the opposite check: a security code, but no
    // rejected session.
    const struct {
        tagEnumServiceType service;
        unsigned int status;
        bool withSession;
        unsigned int rejectedSessions, securityRejectedSessions;
    } cases[] = {{ServiceType_CreateSession, OpcUa_BadCertificateUntrusted, false, 1, 1},
                 {ServiceType_CreateSession, OpcUa_BadTooManySessions, false, 1, 0},
                 {ServiceType_ActivateSession, OpcUa_BadUserAccessDenied, true, 1, 1},
                 {ServiceType_ActivateSession, OpcUa_BadIdentityTokenRejected, false, 1, 1},
                 {ServiceType_ActivateSession, OpcUa_BadSessionIdInvalid, true, 1, 0},
                 {ServiceType_CloseSession, OpcUa_BadUserAccessDenied, true, 0, 0},
                 {ServiceType_FindServers, OpcUa_BadTimeout, false, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.service) + " " + std::to_string(c.status));
        const ServerDiagnosticsSummaryDataTypeStruct before = summary();
        const SessionDiagnosticsDataTypeStruct was = sessionRecord(s);
        // Chooses the overload under test. Session rejections are counted in the summary, so
        // ActivateSession must raise them with and without a session, whereas the session's own
        // error total below moves only when the session is given.
        if (c.withSession)
            d->onRequestFailed(s, c.service, QxStatus(c.status));
        else
            d->onRequestFailed(c.service, QxStatus(c.status));
        const ServerDiagnosticsSummaryDataTypeStruct after = summary();
        EXPECT_EQ(after.m_rejectedSessionCount, before.m_rejectedSessionCount + c.rejectedSessions);
        EXPECT_EQ(after.m_securityRejectedSessionCount, before.m_securityRejectedSessionCount + c.securityRejectedSessions);
        // This count moves for each row, also for CloseSession and FindServers, because it does
        // not depend on the kind of service.
        EXPECT_EQ(after.m_rejectedRequestsCount, before.m_rejectedRequestsCount + 1);
        const SessionDiagnosticsDataTypeStruct now = sessionRecord(s);
        EXPECT_EQ(now.m_totalRequestCount.m_errorCount, was.m_totalRequestCount.m_errorCount + (c.withSession ? 1 : 0));
        // None of these services has a counter of its own.
        EXPECT_EQ(now.m_readCount.m_errorCount + now.m_writeCount.m_errorCount, 0u);
    }
}

// The subscription hooks, in the order a subscription lives, on a session with two subscriptions.
TEST_F(ServerDiagnostics, SubscriptionHooksChangeTheirOwnRecord) {
    const NodeIdStruct s = Session(11);
    create(s);
    log.clear();
    const std::string text = s.toString();
    // The three subscriptions differ only as far as needed: 5 is the one the hooks work on, 6 is
    // removed from the middle later, and 7 shows that the order of the rest survives. The interval
    // 250.25 checks that the log keeps the fraction, unlike the session's timeout.
    d->onSubscriptionCreated(s, 5, 3, 250.25, 10, 30, 1000, true);
    d->onSubscriptionCreated(s, 6, 0, 100, 5, 15, 0, false);
    d->onSubscriptionCreated(s, 7, 0, 100, 5, 15, 0, false);
    EXPECT_EQ(lines(NaltoUtil::TraceLevel::Info).front(),
              "Created subscription 5 in session " + text +
                  ": PublishingInterval = 250.25, Priority = 3, MaxKeepAliveCount = 10, MaxLifetimeCount = 30, "
                  "MaxNotificationsPerPublish = 1000, PublishingEnabled = true");
    EXPECT_EQ(sessionRecord(s).m_currentSubscriptionsCount, 3u);
    EXPECT_EQ(summary().m_currentSubscriptionCount, 3u);

    // Replaces priority, interval and limits but not the publishing state, which has its own hook.
    // Off, on, off below gives two disables and one enable, and leaves publishing disabled.
    d->onSubscriptionModified(s, 5, 9, 1000, 4, 12, 50);
    d->onSubscriptionPublishingEnabled(s, 5, false);
    d->onSubscriptionPublishingEnabled(s, 5, true);
    d->onSubscriptionPublishingEnabled(s, 5, false);
    d->onSubscriptionIsLate(s, 5);
    d->onSubscriptionKeepAliveCounterUpdated(s, 5, 4);
    d->onSubscriptionLifetimeCounterUpdated(s, 5, 11);
    // The arguments after the id are data changes, events and the sequence number. The two
    // messages add up to 3 + 1 = 4 data changes and 2 + 0 = 2 events, so 6 notifications. The next
    // sequence number is the last one plus 1, 43.
    d->onNotificationMessagePublished(s, 5, 3, 2, 41);
    d->onNotificationMessagePublished(s, 5, 1, 0, 42);
    // The flag tells whether a message was republished. Both calls count as requests, only the
    // first as a message, hence 2 and 1 below.
    d->onNotificationMessageRepublished(s, 5, true);
    d->onNotificationMessageRepublished(s, 5, false);
    // Two messages enter the queue and one leaves by acknowledgement, which leaves 1
    // unacknowledged. The discard raises its own counter and does not lower the unacknowledged
    // count.
    d->onNotificationMessageEnqueuedInRetransmissionQueue(s, 5);
    d->onNotificationMessageEnqueuedInRetransmissionQueue(s, 5);
    d->onNotificationMessageDequeuedFromRetransmissionQueue(s, 5);
    d->onNotificationMessageDiscardedFromRetransmissionQueue(s, 5);
    // Two single items and a batch of 2 enabled and 1 disabled make 5 items, 2 of them disabled.
    // Enabling one lowers the disabled count to 1. Removing an enabled one lowers the total to 4
    // and leaves the disabled count alone.
    d->onMonitoredItemAdded(s, 5, true);
    d->onMonitoredItemAdded(s, 5, false);
    d->onMonitoredItemsAdded(s, 5, 2, 1);
    d->onMonitoredItemEnabled(s, 5, true);
    d->onMonitoredItemRemoved(s, 5, true);
    d->onMonitoringQueueOverflow(s, 5);
    // Only changes of settings, items and the queue overflow write Info lines. The hooks for
    // lateness, counters, publishing and retransmission are silent, so the full list also fails if
    // one of them starts to log. The batch writes one line per item, enabled ones first.
    EXPECT_EQ(lines(NaltoUtil::TraceLevel::Info),
              (std::vector<std::string>{
                  "Modified subscription 5 in session " + text +
                      ": PublishingInterval = 1000, Priority = 9, MaxKeepAliveCount = 4, MaxLifetimeCount = 12, "
                      "MaxNotificationsPerPublish = 50",
                  "Disabled publishing of Subscription 5 in session " + text,
                  "Enabled publishing of Subscription 5 in session " + text,
                  "Disabled publishing of Subscription 5 in session " + text,
                  "Created MonitoredItem in Subscription 5 in session " + text + " (Enabled: 1)",
                  "Created MonitoredItem in Subscription 5 in session " + text + " (Enabled: 0)",
                  "Created MonitoredItem in Subscription 5 in session " + text + " (Enabled: 1)",
                  "Created MonitoredItem in Subscription 5 in session " + text + " (Enabled: 1)",
                  "Created MonitoredItem in Subscription 5 in session " + text + " (Enabled: 0)",
                  "Enabled MonitoredItem in Subscription 5 in session " + text,
                  "Removed MonitoredItem from Subscription 5 in session " + text,
                  "Monitoring queue overflow in Subscription 5"}));
    SubscriptionDiagnosticsDataTypeStruct r = subscription(5);
    EXPECT_EQ(r.m_sessionId, s);
    EXPECT_EQ(r.m_modifyCount, 1u);
    EXPECT_EQ(r.m_priority, 9u);
    EXPECT_EQ(r.m_publishingInterval, 1000);
    EXPECT_EQ(r.m_maxKeepAliveCount, 4u);
    EXPECT_EQ(r.m_maxLifetimeCount, 12u);
    EXPECT_EQ(r.m_maxNotificationsPerPublish, 50u);
    EXPECT_EQ(r.m_publishingEnabled, 0u);
    EXPECT_EQ(r.m_enableCount, 1u);
    EXPECT_EQ(r.m_disableCount, 2u);
    EXPECT_EQ(r.m_latePublishRequestCount, 1u);
    EXPECT_EQ(r.m_currentKeepAliveCount, 4u);
    EXPECT_EQ(r.m_currentLifetimeCount, 11u);
    EXPECT_EQ(r.m_publishRequestCount, 2u);
    EXPECT_EQ(r.m_dataChangeNotificationsCount, 4u);
    EXPECT_EQ(r.m_eventNotificationsCount, 2u);
    EXPECT_EQ(r.m_notificationsCount, 6u);
    EXPECT_EQ(r.m_nextSequenceNumber, 43u);
    EXPECT_EQ(r.m_republishRequestCount, 2u);
    EXPECT_EQ(r.m_republishMessageRequestCount, 2u);
    EXPECT_EQ(r.m_republishMessageCount, 1u);
    EXPECT_EQ(r.m_unacknowledgedMessageCount, 1u);
    EXPECT_EQ(r.m_discardedMessageCount, 1u);
    EXPECT_EQ(r.m_monitoredItemCount, 4u);
    EXPECT_EQ(r.m_disabledMonitoredItemCount, 1u);
    EXPECT_EQ(r.m_monitoringQueueOverflowCount, 1u);
    // The counters are unsigned and tiny here, so a sum of 0 means that each of them is 0.
    EXPECT_EQ(r.m_transferRequestCount + r.m_transferredToAltClientCount + r.m_transferredToSameClientCount +
                  r.m_eventQueueOverFlowCount,
              0u);
    // The session's count is the sum over its subscriptions: 4 items in subscription 5 and none in
    // the other two.
    EXPECT_EQ(sessionRecord(s).m_currentMonitoredItemsCount, 4u);
    // The others are untouched.
    EXPECT_EQ(subscription(6).m_monitoredItemCount + subscription(6).m_publishRequestCount, 0u);

    // The middle one goes: the others keep their order.
    d->onSubscriptionRemoved(s, 6);
    EXPECT_EQ(lines(NaltoUtil::TraceLevel::Info), std::vector<std::string>{"Deleted subscription 6 in session " + text});
    QxServerDiagnostics::SubscriptionList list;
    // The list comes in order of creation, so after removing 6 it reads 5, 7. Removal must close
    // the gap rather than move the last entry into it, which two remaining entries alone could not
    // tell apart, so do not rely on this test for longer lists.
    ASSERT_TRUE(d->getSubscriptionRecords(s, list));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].m_subscriptionId, 5u);
    EXPECT_EQ(list[1].m_subscriptionId, 7u);
    EXPECT_EQ(sessionRecord(s).m_currentSubscriptionsCount, 2u);
    EXPECT_EQ(summary().m_currentSubscriptionCount, 2u);
    // The cumulated count keeps all three creations; a removal lowers only the current one.
    EXPECT_EQ(summary().m_cumulatedSubscriptionCount, 3u);
}

// An id the session's list does not hold: the summary of creation and removal change, and the lines are written.
TEST_F(ServerDiagnostics, UnknownSessionsAndIdsChangeOnlyTheSummary) {
    const NodeIdStruct s = Session(12), stranger = Session(13);
    create(s);
    d->onSubscriptionCreated(s, 5, 0, 100, 5, 15, 0, true);
    log.clear();
    // A full copy of the one real subscription. Comparing it as a whole after the loop catches a
    // hook that falls back to some other record when the id is not found.
    const SubscriptionDiagnosticsDataTypeStruct before = subscription(5);
    // Runs the same hooks for two kinds of miss: a known session whose list lacks the id 77, and a
    // session without any records.
    for (const NodeIdStruct* session : {&s, &stranger}) {
        d->onSubscriptionModified(*session, 77, 1, 10, 1, 3, 0);
        d->onSubscriptionPublishingEnabled(*session, 77, false);
        d->onSubscriptionIsLate(*session, 77);
        d->onNotificationMessagePublished(*session, 77, 1, 1, 9);
        d->onNotificationMessageRepublished(*session, 77, true);
        d->onNotificationMessageEnqueuedInRetransmissionQueue(*session, 77);
        d->onMonitoredItemAdded(*session, 77, false);
        d->onMonitoredItemEnabled(*session, 77, false);
        d->onMonitoringQueueOverflow(*session, 77);
    }
    // Five of the nine hooks log even though there is nothing to change: modifying, switching
    // publishing, adding an item, enabling or disabling an item, and the overflow. Two sessions
    // times five lines make 10.
    EXPECT_EQ(lines(NaltoUtil::TraceLevel::Info).size(), 2u * 5u);
    EXPECT_EQ(subscription(5).compare(&before), 0);
    // Not even the session's count of items: it stays the sum of its subscriptions'.
    EXPECT_EQ(sessionRecord(s).m_currentMonitoredItemsCount, 0u);

    // A subscription of a session without records counts both ways; its list goes with its last subscription.
    d->onSubscriptionCreated(stranger, 50, 0, 100, 5, 15, 0, true);
    EXPECT_EQ(summary().m_currentSubscriptionCount, 2u);
    EXPECT_EQ(subscription(50).m_sessionId, stranger);
    d->onSubscriptionRemoved(stranger, 50);
    // Subscription 51 was never created. The line is written all the same, but the current count
    // must not drop for it, which the expected 1 below confirms.
    d->onSubscriptionRemoved(stranger, 51);
    EXPECT_EQ(lines(NaltoUtil::TraceLevel::Info),
              (std::vector<std::string>{"Created subscription 50 in session " + stranger.toString() +
                                            ": PublishingInterval = 100, Priority = 0, MaxKeepAliveCount = 5, "
                                            "MaxLifetimeCount = 15, MaxNotificationsPerPublish = 0, "
                                            "PublishingEnabled = true",
                                        "Deleted subscription 50 in session " + stranger.toString(),
                                        "Deleted subscription 51 in session " + stranger.toString()}));
    QxServerDiagnostics::SubscriptionList list;
    // The list disappeared with its last subscription, since this session has no record that would
    // keep it. For a known session the same call would return true with an empty list.
    EXPECT_FALSE(d->getSubscriptionRecords(stranger, list));
    const ServerDiagnosticsSummaryDataTypeStruct after = summary();
    // Subscription 5 is still there, so the current count is 1. The cumulated count is 2 because
    // it also keeps the removed 50; the removal of 51 touched neither.
    EXPECT_EQ(after.m_currentSubscriptionCount, 1u);
    EXPECT_EQ(after.m_cumulatedSubscriptionCount, 2u);
}

/* Going away twice, or more often than coming, takes no count below 0:
 * CurrentSessionCount and CurrentSubscriptionCount stay the numbers in the
 * current maps, and the other counts stop at 0. */
TEST_F(ServerDiagnostics, CountsNeverWrapBelowZero) {
    // The second session stays open while the first is closed repeatedly, so a close that counted
    // twice would show up as 0 instead of 1.
    const NodeIdStruct s = Session(14), other = Session(15);
    create(s);
    create(other);
    d->onSubscriptionCreated(s, 5, 0, 100, 5, 15, 0, true);
    d->onSubscriptionCreated(s, 6, 0, 100, 5, 15, 0, true);
    // One real removal, one repeated and one for an id that never existed. Only the first may
    // count: 2 subscriptions less 1 leave 1 in the summary and in the session.
    d->onSubscriptionRemoved(s, 5);
    d->onSubscriptionRemoved(s, 5);
    d->onSubscriptionRemoved(s, 99);
    EXPECT_EQ(summary().m_currentSubscriptionCount, 1u);
    EXPECT_EQ(sessionRecord(s).m_currentSubscriptionsCount, 1u);

    d->onPublishRequestEnqueued(s);
    // One request was queued, and two are taken out. The second finds the count at 0 and must
    // leave it there; an unsigned count would otherwise wrap to 4294967295.
    d->onPublishRequestDequeued(s);
    d->onPublishRequestDequeued(s);
    // Subscription 6 has no message and no item, so this and the next two hooks each try to lower
    // a count that is already 0. The removal of a disabled item would lower two at once.
    d->onNotificationMessageDequeuedFromRetransmissionQueue(s, 6);
    d->onMonitoredItemRemoved(s, 6, false);
    d->onMonitoredItemEnabled(s, 6, true);
    const SessionDiagnosticsDataTypeStruct record = sessionRecord(s);
    EXPECT_EQ(record.m_currentPublishRequestsInQueue, 0u);
    EXPECT_EQ(record.m_currentMonitoredItemsCount, 0u);
    const SubscriptionDiagnosticsDataTypeStruct r = subscription(6);
    EXPECT_EQ(r.m_unacknowledgedMessageCount, 0u);
    EXPECT_EQ(r.m_monitoredItemCount, 0u);
    EXPECT_EQ(r.m_disabledMonitoredItemCount, 0u);

    d->onSessionClosed(s);
    d->onSessionClosed(s);
    // A session that was never created. Like the repeated close before it, this must not take the
    // other session out of the count.
    d->onSessionClosed(Session(16));
    EXPECT_EQ(summary().m_currentSessionCount, 1u);
    d->onSessionClosed(other);
    d->onSessionClosed(other);
    EXPECT_EQ(summary().m_currentSessionCount, 0u);
    // Subscription 6 outlived its session's close: it still counts until it is removed, once.
    EXPECT_EQ(summary().m_currentSubscriptionCount, 1u);
    d->onSubscriptionRemoved(s, 6);
    d->onSubscriptionRemoved(s, 6);
    EXPECT_EQ(summary().m_currentSubscriptionCount, 0u);
    QxServerDiagnostics::SessionSet sessions;
    QxServerDiagnostics::SubscriptionSet subscriptions;
    // Reads the sets of current ids directly. They must be empty whenever both summary counts are
    // 0, since the counts are meant to be the sizes of these sets.
    d->getCurrent(sessions, subscriptions);
    EXPECT_TRUE(sessions.empty());
    EXPECT_TRUE(subscriptions.empty());
}

// While enabled, what comes and goes between two runs of the node update leaves only net work; disabled, none.
TEST_F(ServerDiagnostics, PendingWorkOnlyWhileEnabledAndOnlyNet) {
    // The three sessions stand for three histories: made before the switch and closed after it,
    // made and closed while enabled, and made while enabled and still open.
    const NodeIdStruct early = Session(20), passing = Session(21), staying = Session(22);
    create(early);
    d->onSubscriptionCreated(early, 1, 0, 100, 5, 15, 0, true);
    QxServerDiagnostics::PendingWork work;
    // Nothing was noted, because the switch was still off when the session and its subscription
    // were made.
    d->getPendingWork(work);
    EXPECT_TRUE(work.addedSessions.empty() && work.addedSubscriptions.empty());

    d->enable(true);
    EXPECT_TRUE(d->isEnabled_API());
    // The creation and its removal cancel out. If they were kept as two entries instead, the node
    // update would have work for nodes that never needed to exist.
    create(passing);
    d->onSubscriptionCreated(passing, 2, 0, 100, 5, 15, 0, true);
    d->onSubscriptionRemoved(passing, 2);
    d->onSessionClosed(passing);
    create(staying);
    d->onSubscriptionCreated(staying, 3, 0, 100, 5, 15, 0, true);
    // Made before the switch: its nodes exist, so their removal is work.
    d->onSubscriptionRemoved(early, 1);
    d->onSessionClosed(early);
    // A second close or removal notes nothing more.
    d->onSessionClosed(early);
    d->onSubscriptionRemoved(early, 1);
    d->getPendingWork(work);
    // Only the session that is still open is to be added, and only the one from before the switch
    // is to be removed. The passing one appears in neither set.
    EXPECT_EQ(work.addedSessions, QxServerDiagnostics::SessionSet{staying});
    EXPECT_EQ(work.removedSessions, QxServerDiagnostics::SessionSet{early});
    // Entries are pairs of session and subscription id, so the node update knows which session a
    // subscription's nodes belong to.
    EXPECT_EQ(work.addedSubscriptions, (QxServerDiagnostics::SubscriptionSet{{staying, 3}}));
    EXPECT_EQ(work.removedSubscriptions, (QxServerDiagnostics::SubscriptionSet{{early, 1}}));

    // With the switch off the noted work is frozen: the close of a session that is waiting to be
    // added does not cancel its entry, and the new session is not noted. The second reading equals
    // the first, which also shows that reading the pending work does not use it up.
    d->enable(false);
    d->onSubscriptionRemoved(staying, 3);
    d->onSessionClosed(staying);
    create(Session(23));
    QxServerDiagnostics::PendingWork unchanged;
    d->getPendingWork(unchanged);
    EXPECT_EQ(unchanged.addedSessions, work.addedSessions);
    EXPECT_EQ(unchanged.removedSessions, work.removedSessions);
    EXPECT_EQ(unchanged.addedSubscriptions, work.addedSubscriptions);
    EXPECT_EQ(unchanged.removedSubscriptions, work.removedSubscriptions);
}

/* Hooks of many sessions from many threads while another thread reads the
 * records holding the object's lock, as the node update does: no count is
 * lost, and the race check finds nothing. */
TEST_F(ServerDiagnostics, HooksFromManyThreadsWhileTheRecordsAreRead) {
    // Four workers with 40 rounds make 160 sessions, the number behind the totals at the end of
    // the test.
    constexpr unsigned int kThreads = 4, kRounds = 40, kRequests = 5;
    std::atomic<bool> done{false};
    std::atomic<unsigned long long> reads{0};
    // summaryLocked returns a reference to the live summary, so the lock has to be held for as
    // long as s is used. getSessionRecord is called with the lock already held here and without it
    // elsewhere, so it must work in both situations. Its result is ignored, as Session(100) exists
    // only for part of the run.
    std::thread reader([&] {
        while (!done.load()) {
            NaltoUtil::SyncLock guard(d->getSync());
            const ServerDiagnosticsSummaryDataTypeStruct& s = d->summaryLocked();
            reads += s.m_cumulatedSessionCount + s.m_currentSubscriptionCount;
            SessionDiagnosticsDataTypeStruct record;
            d->getSessionRecord(Session(100), record);
        }
    });
    std::vector<std::thread> workers;
    for (unsigned int t = 0; t < kThreads; ++t) {
        // The worker's index is captured by value, because the loop changes t and ends while the
        // threads are still running. A reference would give them another worker's number or a dead
        // variable.
        workers.emplace_back([&, t] {
            for (unsigned int round = 0; round < kRounds; ++round) {
                // Session numbers run from 100 to 259 and subscription ids from 1000 to 1159
                // without overlap. Workers therefore share the summary and the maps but never a
                // record, and every count can be predicted exactly.
                const NodeIdStruct s = Session(100 + t * kRounds + round);
                const unsigned int id = 1000 + t * kRounds + round;
                create(s, round);
                d->onSessionActivated(s, {"en"}, "user", "UserName");
                d->onSubscriptionCreated(s, id, 0, 100, 5, 15, 0, true);
                for (unsigned int r = 0; r < kRequests; ++r) d->onRequestReceived(s, ServiceType_Read, round + r);
                d->onMonitoredItemAdded(s, id, true);
                d->onPublishRequestEnqueued(s);
                d->onNotificationMessagePublished(s, id, 1, 0, round);
                d->onPublishRequestDequeued(s);
                // The first failure belongs to the session and is a security code; the second has
                // no session and rejects one for another reason. Per round this makes 2 rejected
                // requests, 1 of them for security, 1 rejected session and 1 failed request of a
                // session.
                d->onRequestFailed(s, ServiceType_Write, QxStatus(OpcUa_BadUserAccessDenied));
                d->onRequestFailed(ServiceType_CreateSession, QxStatus(OpcUa_BadTooManySessions));
                d->onMonitoredItemRemoved(s, id, true);
                d->onSubscriptionRemoved(s, id);
                d->onSessionClosed(s);
            }
        });
    }
    // The workers are joined first, so that the reader competes with them to the end. The flag
    // must be set before the reader is joined, or that join would wait for ever.
    for (std::thread& w : workers) w.join();
    done = true;
    reader.join();
    const ServerDiagnosticsSummaryDataTypeStruct s = summary();
    EXPECT_EQ(s.m_cumulatedSessionCount, kThreads * kRounds);
    EXPECT_EQ(s.m_cumulatedSubscriptionCount, kThreads * kRounds);
    EXPECT_EQ(s.m_currentSessionCount, 0u);
    EXPECT_EQ(s.m_currentSubscriptionCount, 0u);
    // 160 rounds with two failures each make 320. A smaller number would mean that two threads had
    // overwritten each other's increment.
    EXPECT_EQ(s.m_rejectedRequestsCount, 2 * kThreads * kRounds);
    EXPECT_EQ(s.m_securityRejectedRequestsCount, kThreads * kRounds);
    EXPECT_EQ(s.m_rejectedSessionCount, kThreads * kRounds);
    EXPECT_EQ(d->getSessionFailedRequestCount(), kThreads * kRounds);
}


// A singleton that tells when it is gone, for the readers that race its replacement.
class CountedDiagnostics : public QxServerDiagnostics {
public:
    // Counts objects in existence, raised here and lowered in the destructor, so that the test can
    // tell at the end whether any replaced singleton is still held somewhere.
    CountedDiagnostics() { s_live.fetch_add(1); }
    ~CountedDiagnostics() override {
        // This body runs before the members and the base class are destroyed, so a thread that
        // still looks at the object at this moment sees the flag already cleared.
        m_alive.store(false);
        s_live.fetch_sub(1);
    }
    bool alive() const { return m_alive.load(); }
    static std::atomic<int> s_live;

private:
    // Atomic because the destructor may write it on one thread while a reader thread loads it on
    // another.
    std::atomic<bool> m_alive{true};
};
std::atomic<int> CountedDiagnostics::s_live{0};

/* Every request reads the singleton without a lock while QxInit and QxClear
 * (here: their installs and uninstalls, with the process-wide locks of the
 * fixture's Statics::init) replace it. A reader keeps the object it got until
 * it lets go, whatever was installed meanwhile; the replaced objects all go
 * once nobody holds them. */
TEST_F(ServerDiagnostics, ReadersKeepTheSingletonTheyGotWhileItIsReplaced) {
    constexpr int kReaders = 3;
    constexpr int kRounds = 400;
    const NodeIdStruct s = Session(5);
    std::atomic<bool> done{false};
    std::atomic<unsigned int> reads{0}, gone{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&, r] {
            while (!done.load()) {
                // Both readings: the request path's (which makes one when none is installed) and the plain one.
                KwCmnPointer<QxServerDiagnostics> held =
                    (r % 2 == 0) ? QxServerDiagnostics::instance() : QxServerDiagnostics::installedInstance();
                // With nothing installed, installedInstance gives a null pointer, which is normal
                // between an uninstall and the next install. The reader simply tries again without
                // counting a read.
                if (held.isNull()) continue;
                // instance() may have made a plain object after an uninstall. It carries no flag,
                // the cast gives a null pointer, and the check is left out for it.
                auto* counted = dynamic_cast<CountedDiagnostics*>(held.get());
                if (counted != nullptr && !counted->alive()) gone.fetch_add(1);
                // Works on the object after it may already have been replaced, so it must still be
                // whole. The session has no record there, so the call changes nothing and leaves
                // no state for the checks below.
                held->onRequestReceived(s, ServiceType_Read, 1);
                reads.fetch_add(1);
            }
        });
    }
    while (reads.load() == 0) std::this_thread::yield();  // the readers run before the first replacement
    // The last round is 399, an odd number, so it installs without uninstalling. That leaves a
    // CountedDiagnostics in place, which the check after the loop expects; an odd kRounds would
    // end with nothing installed by this thread.
    for (int round = 0; round < kRounds; ++round) {
        // The object is handed over as a raw pointer, with no other holder. It lives on through
        // the installed pointer and those the readers take, and the final count of 0 depends on
        // nobody else keeping it.
        QxServerDiagnostics::setInstance(new CountedDiagnostics());  // as QxInit does
        if (round % 2 == 0) QxServerDiagnostics::setInstance(nullptr);  // as QxClear does
    }
    // Let the readers see the last one installed before they stop.
    while (reads.load() < 100) std::this_thread::yield();
    done = true;
    // Joining first makes sure that no reader still holds an object when the live count is checked
    // below.
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(gone.load(), 0u) << "a reader got an object already destroyed";
    KwCmnPointer<QxServerDiagnostics> last = QxServerDiagnostics::installedInstance();
    ASSERT_FALSE(last.isNull());
    EXPECT_NE(dynamic_cast<CountedDiagnostics*>(last.get()), nullptr) << "the last install stays installed";
    // The local pointer is a holder like those of the readers. It has to be released as well as
    // the installed one, or one object would still be counted as live.
    last = nullptr;
    QxServerDiagnostics::setInstance(nullptr);
    EXPECT_EQ(CountedDiagnostics::s_live.load(), 0) << "every replaced singleton went with its last holder";
}

// A session's requests counted in its own counts (the adapter's path) read as the record's, as the hook counts them.
TEST_F(ServerDiagnostics, ASessionsOwnCountsAreItsRecordsCounts) {
    // Three ways for a request to reach the record: through the session's own counts, through the
    // same counts with a derived class, and straight into the record when nothing is attached. The
    // checks are shared, so the three must be indistinguishable to whoever reads the record.
    struct Case {
        const char* name;
        bool derived;  // a derived class is served through the hook it may override
        bool attached;
    } cases[] = {{"plain, attached", false, true}, {"derived, attached", true, true}, {"plain, not attached", false, false}};
    for (const Case& c : cases) {
        KwCmnPointer<QxServerDiagnostics> plain(new QxServerDiagnostics());
        QxServerDiagnostics& diagnostics = c.derived ? *d : *plain;
        KwCmnPointer<QxServerSession> session(new QxServerSession());
        session->setSessionNumber(40);
        // The id comes from the session itself rather than from the helper, because countRequest
        // takes the session object and the record must be found under the id that this object
        // reports.
        const NodeIdStruct s = session->registeredSessionId();
        ApplicationDescriptionStruct client;
        // The creation tick is 0x10 ms before the tick count wraps, so requests at tick 0 and
        // later arrive after the wrap.
        diagnostics.onSessionCreated(s, "n", client, "", "opc.tcp://host", 1000, 0, "UA Binary", "TCP", 1, "",
                                     ByteStringStruct(), 0xFFFFFFF0u);
        // Must come after the session's creation, since the counts are attached to the record that
        // the creation made.
        if (c.attached) diagnostics.attachRequestCounts(s, session->shareRequestCounts());
        EXPECT_EQ(session->getRequestCounts()->isAttached(), c.attached) << c.name;
        SessionDiagnosticsDataTypeStruct record;
        ASSERT_TRUE(diagnostics.getSessionRecord(s, record)) << c.name;
        const unsigned long long connected = record.m_clientConnectionTime.getValue();
        // Across the tick count's wrap: 0x10 + 0x20 ms, then 5 more through the hook by id.
        diagnostics.countRequest(*session, ServiceType_Read, 0);
        // Goes into the total but has no counter of its own, so it is read back as 0 through
        // getRequestCount further down.
        diagnostics.countRequest(*session, ServiceType_CreateSession, 0x10);
        diagnostics.countRequest(*session, ServiceType_Read, 0x20);
        // Ticks read on other threads before the last one was counted: counted, but no step back.
        diagnostics.countRequest(*session, ServiceType_Browse, 0x1F);
        diagnostics.onRequestReceived(s, ServiceType_Browse, 0x1E);
        diagnostics.onRequestReceived(s, ServiceType_Write, 0x25);
        ASSERT_TRUE(diagnostics.getSessionRecord(s, record)) << c.name;
        EXPECT_EQ(record.m_totalRequestCount.m_totalCount, 6u) << c.name;
        EXPECT_EQ(record.m_readCount.m_totalCount, 2u) << c.name;
        EXPECT_EQ(record.m_browseCount.m_totalCount, 2u) << c.name;
        EXPECT_EQ(record.m_writeCount.m_totalCount, 1u) << c.name;
        // The latest tick is 0x25, so 16 ms before the wrap and 37 ms after it make 53 ms, or
        // 530,000 units of 100 ns. The two Browse requests with the older ticks 0x1F and 0x1E
        // raise the counts without pulling this time back.
        EXPECT_EQ(record.m_clientLastContactTime.getValue() - connected, (0x10ULL + 0x25) * 10000ULL) << c.name;
        EXPECT_EQ(diagnostics.getRequestCount(s, ServiceType_Read), 2u) << c.name;
        EXPECT_EQ(diagnostics.getRequestCount(s, ServiceType_CreateSession), 0u) << c.name;
        // Attached, the hook by id counts there too.
        EXPECT_EQ(session->getRequestCounts()->total(), c.attached ? 6u : 0u) << c.name;
        // A closed session's later requests change nothing that can be read.
        diagnostics.onSessionClosed(s);
        // The session object outlives its record and may still be asked to count. That must
        // neither fail nor bring the record back.
        diagnostics.countRequest(*session, ServiceType_Read, 0x30);
        EXPECT_FALSE(diagnostics.getSessionRecord(s, record)) << c.name;
    }
}

/* The adapter counts each request into the session's own counts on the
 * request's thread, without the diagnostics' lock, while the record is read
 * (a client's read of the session's diagnostics, the node update) under it. */
TEST_F(ServerDiagnostics, SessionRequestsCountedOnThreadsWhileTheRecordIsRead) {
    // Three threads with 3000 requests each must give exactly 9000 in the total and in the Browse
    // counter.
    constexpr unsigned int kThreads = 3, kRequests = 3000;
    KwCmnPointer<QxServerDiagnostics> plain(new QxServerDiagnostics());
    KwCmnPointer<QxServerSession> session(new QxServerSession());
    session->setSessionNumber(41);
    const NodeIdStruct s = session->registeredSessionId();
    ApplicationDescriptionStruct client;
    // Created at tick 7, the same tick that all requests below carry. No time passes by the tick
    // count, so the last contact must still equal the connection time at the end.
    plain->onSessionCreated(s, "n", client, "", "opc.tcp://host", 1000, 0, "UA Binary", "TCP", 1, "",
                            ByteStringStruct(), 7);
    plain->attachRequestCounts(s, session->shareRequestCounts());
    std::atomic<bool> done{false};
    std::atomic<unsigned long long> seen{0};
    std::thread reader([&] {
        while (!done.load()) {
            SessionDiagnosticsDataTypeStruct record;
            if (plain->getSessionRecord(s, record)) seen += record.m_totalRequestCount.m_totalCount;
            seen += plain->getRequestCount(s, ServiceType_Browse);
        }
    });
    std::vector<std::thread> requests;
    for (unsigned int t = 0; t < kThreads; ++t)
        requests.emplace_back([&] {
            for (unsigned int r = 0; r < kRequests; ++r) plain->countRequest(*session, ServiceType_Browse, 7);
        });
    for (std::thread& r : requests) r.join();
    done = true;
    reader.join();
    SessionDiagnosticsDataTypeStruct record;
    // A fatal assertion returns from the test, so it stands after the joins. Destroying a
    // std::thread that has not been joined ends the process.
    ASSERT_TRUE(plain->getSessionRecord(s, record));
    EXPECT_EQ(record.m_totalRequestCount.m_totalCount, kThreads * kRequests);
    EXPECT_EQ(record.m_browseCount.m_totalCount, kThreads * kRequests);
    EXPECT_EQ(record.m_clientLastContactTime.getValue(), record.m_clientConnectionTime.getValue());
}

/* A subscription's publishing counts as the server counts them (into the
 * block its record shares, without the lock) read as the record's, as the
 * hooks count them: for the plain object with a block, for a derived class
 * (no block: its hooks are called) and for the plain object without one. */
TEST_F(ServerDiagnostics, ASubscriptionsPublishingCountsAreItsRecordsCounts) {
    struct Case {
        const char* name;
        bool derived;
        bool attached;
    } cases[] = {{"plain, attached", false, true}, {"derived", true, true}, {"plain, not attached", false, false}};
    for (const Case& c : cases) {
        KwCmnPointer<QxServerDiagnostics> plain(new QxServerDiagnostics());
        QxServerDiagnostics& diagnostics = c.derived ? *d : *plain;
        const NodeIdStruct s = Session(50);
        ApplicationDescriptionStruct client;
        diagnostics.onSessionCreated(s, "n", client, "", "opc.tcp://host", 1000, 0, "UA Binary", "TCP", 1, "",
                                     ByteStringStruct(), 0);
        diagnostics.onSubscriptionCreated(s, 9, 0, 100, 5, 15, 0, true);
        // Counted by the hooks before the block comes: the block takes them over.
        diagnostics.onNotificationMessagePublished(s, 9, 2, 1, 4);
        diagnostics.onNotificationMessageEnqueuedInRetransmissionQueue(s, 9);
        std::shared_ptr<QxSubscriptionPublishCounts> counts;
        // For the derived class this returns a null pointer even though attaching was asked for.
        // Publishing must then go through the virtual hooks, which the derived class may have
        // overridden.
        if (c.attached) counts = diagnostics.attachPublishCounts(s, 9);
        EXPECT_EQ(counts != nullptr, c.attached && !c.derived) << c.name;
        // A borrowed pointer that lives only as long as counts holds the block. It is null in two
        // of the three cases, and the calls below must then count through the hooks for the given
        // session and id.
        QxSubscriptionPublishCounts* block = counts.get();
        diagnostics.keepAliveCounterUpdated(block, s, 9, 3);
        diagnostics.lifetimeCounterUpdated(block, s, 9, 7);
        diagnostics.notificationMessagePublished(block, s, 9, 3, 0, 5);
        diagnostics.notificationMessagePublished(block, s, 9, 0, 2, 6);
        diagnostics.notificationMessageEnqueued(block, s, 9);
        diagnostics.notificationMessageDequeued(block, s, 9);
        // The hooks by id count into the block too, while it is attached.
        diagnostics.onNotificationMessageEnqueuedInRetransmissionQueue(s, 9);
        diagnostics.onSubscriptionLifetimeCounterUpdated(s, 9, 8);

        // By now three messages were published: 2 + 3 + 0 = 5 data changes and 1 + 0 + 2 = 3
        // events, 8 in all, with 6 as the last sequence number. Unacknowledged are 1 from before
        // the block, plus 1, less 1, plus 1 through the hook, which is 2. The lifetime count is
        // the 8 set last by the hook, not the 7 set through the block.
        SubscriptionDiagnosticsDataTypeStruct r;
        ASSERT_TRUE(diagnostics.findSubscriptionRecord(9, r)) << c.name;
        EXPECT_EQ(r.m_currentKeepAliveCount, 3u) << c.name;
        EXPECT_EQ(r.m_currentLifetimeCount, 8u) << c.name;
        EXPECT_EQ(r.m_publishRequestCount, 3u) << c.name;
        EXPECT_EQ(r.m_dataChangeNotificationsCount, 5u) << c.name;
        EXPECT_EQ(r.m_eventNotificationsCount, 3u) << c.name;
        EXPECT_EQ(r.m_notificationsCount, 8u) << c.name;
        EXPECT_EQ(r.m_nextSequenceNumber, 7u) << c.name;
        EXPECT_EQ(r.m_unacknowledgedMessageCount, 2u) << c.name;
        // The list, the single record and the short counters below are separate ways to read. Each
        // has to take the block's numbers into account, or it would show those from before the
        // block was attached.
        QxServerDiagnostics::SubscriptionList list;
        ASSERT_TRUE(diagnostics.getSubscriptionRecords(s, list)) << c.name;
        ASSERT_EQ(list.size(), 1u) << c.name;
        EXPECT_EQ(list[0].m_notificationsCount, 8u) << c.name;
        EXPECT_EQ(list[0].m_unacknowledgedMessageCount, 2u) << c.name;
        QxServerDiagnostics::SubscriptionCounters counters;
        ASSERT_TRUE(diagnostics.getSubscriptionCounters(9, counters)) << c.name;
        EXPECT_EQ(counters.currentKeepAliveCount, 3u) << c.name;
        EXPECT_EQ(counters.currentLifetimeCount, 8u) << c.name;

        // An unbalanced acknowledgement stops at 0, in the block as in the record.
        for (int i = 0; i < 3; ++i) diagnostics.notificationMessageDequeued(block, s, 9);
        ASSERT_TRUE(diagnostics.findSubscriptionRecord(9, r)) << c.name;
        EXPECT_EQ(r.m_unacknowledgedMessageCount, 0u) << c.name;

        // The same subscription made again counts afresh: the old block counts no more.
        diagnostics.onSubscriptionCreated(s, 9, 0, 100, 5, 15, 0, true);
        if (block != nullptr) {
            EXPECT_FALSE(block->isAttached()) << c.name;
        }
        // Passes the old block on purpose, as a caller would that has not noticed the replacement.
        // The message must land in the new record, giving 1 message and 21 as the next sequence
        // number, and not vanish in the detached block.
        diagnostics.notificationMessagePublished(block, s, 9, 1, 0, 20);
        ASSERT_TRUE(diagnostics.findSubscriptionRecord(9, r)) << c.name;
        EXPECT_EQ(r.m_publishRequestCount, 1u) << c.name;
        EXPECT_EQ(r.m_notificationsCount, 1u) << c.name;
        EXPECT_EQ(r.m_nextSequenceNumber, 21u) << c.name;
        if (c.attached) counts = diagnostics.attachPublishCounts(s, 9);
        // Assigning counts above has let go of the old block, so the raw pointer must be fetched
        // again before it is used.
        block = counts.get();
        // Removed: the block is let go by the record, and later counts change nothing that can be read.
        diagnostics.onSubscriptionRemoved(s, 9);
        if (block != nullptr) {
            EXPECT_FALSE(block->isAttached()) << c.name;
        }
        diagnostics.notificationMessagePublished(block, s, 9, 1, 0, 30);
        EXPECT_FALSE(diagnostics.findSubscriptionRecord(9, r)) << c.name;
        // A closed session's subscriptions let their blocks go as well.
        diagnostics.onSubscriptionCreated(s, 10, 0, 100, 5, 15, 0, true);
        // Asked for in all three cases, so the plain object that worked without a block before
        // gets one here. The derived class still gets none, which is why the check below is
        // conditional.
        std::shared_ptr<QxSubscriptionPublishCounts> other = diagnostics.attachPublishCounts(s, 10);
        diagnostics.onSessionClosed(s);
        if (other != nullptr) {
            EXPECT_FALSE(other->isAttached()) << c.name;
        }
        // No record: no block.
        EXPECT_EQ(diagnostics.attachPublishCounts(s, 10), nullptr) << c.name;
    }
}

// A session's parked Publish requests counted in its own counts read as the record's, as the hooks count them.
TEST_F(ServerDiagnostics, ASessionsParkedPublishRequestsCountedInItsOwnCounts) {
    struct Case {
        const char* name;
        bool derived;
        bool attached;
    } cases[] = {{"plain, attached", false, true}, {"derived, attached", true, true}, {"plain, not attached", false, false}};
    for (const Case& c : cases) {
        KwCmnPointer<QxServerDiagnostics> plain(new QxServerDiagnostics());
        QxServerDiagnostics& diagnostics = c.derived ? *d : *plain;
        KwCmnPointer<QxServerSession> session(new QxServerSession());
        session->setSessionNumber(42);
        const NodeIdStruct s = session->registeredSessionId();
        ApplicationDescriptionStruct client;
        diagnostics.onSessionCreated(s, "n", client, "", "opc.tcp://host", 1000, 0, "UA Binary", "TCP", 1, "",
                                     ByteStringStruct(), 0);
        // Parked before the attach: the count moves to the block.
        diagnostics.onPublishRequestEnqueued(s);
        if (c.attached) diagnostics.attachRequestCounts(s, session->shareRequestCounts());
        // One request was parked before the attach, two more come here and one through the hook by
        // id, then one is taken out: 1 + 2 + 1 - 1 = 3. The record must show this sum no matter
        // which route each step took.
        diagnostics.publishRequestEnqueued(*session);
        diagnostics.publishRequestEnqueued(*session);
        diagnostics.onPublishRequestEnqueued(s);
        diagnostics.publishRequestDequeued(*session);
        SessionDiagnosticsDataTypeStruct record;
        ASSERT_TRUE(diagnostics.getSessionRecord(s, record)) << c.name;
        EXPECT_EQ(record.m_currentPublishRequestsInQueue, 3u) << c.name;
        // Attached, the session's own counts hold all 3, including the one parked earlier. Not
        // attached, they stay at 0 and the record alone carries the number.
        EXPECT_EQ(session->getRequestCounts()->publishRequestsInQueue(), c.attached ? 3u : 0u) << c.name;
        // Never below 0; switching the diagnostics on resets request counts, not the parked requests.
        for (int i = 0; i < 5; ++i) diagnostics.publishRequestDequeued(*session);
        // Five requests were just taken out although 3 were parked, and this is one more through
        // the other route. The single request queued next must then read as 1. Had the surplus
        // been remembered as a debt, the count would still be below that.
        diagnostics.onPublishRequestDequeued(s);
        diagnostics.publishRequestEnqueued(*session);
        ASSERT_TRUE(diagnostics.getSessionRecord(s, record)) << c.name;
        EXPECT_EQ(record.m_currentPublishRequestsInQueue, 1u) << c.name;
        diagnostics.onSessionClosed(s);
    }
}

/* The subscription's timer and the Publish path count into the block on
 * their threads, without the diagnostics' lock, while the records are read
 * (the node update's copies, a client's read) under it, and while the
 * record is replaced and the block attached again. */
TEST_F(ServerDiagnostics, SubscriptionPublishingCountedOnThreadsWhileTheRecordsAreRead) {
    constexpr unsigned int kMessages = 3000;
    KwCmnPointer<QxServerDiagnostics> plain(new QxServerDiagnostics());
    const NodeIdStruct s = Session(51);
    ApplicationDescriptionStruct client;
    plain->onSessionCreated(s, "n", client, "", "opc.tcp://host", 1000, 0, "UA Binary", "TCP", 1, "",
                            ByteStringStruct(), 0);
    plain->onSubscriptionCreated(s, 3, 0, 100, 5, 15, 0, true);
    std::shared_ptr<QxSubscriptionPublishCounts> counts = plain->attachPublishCounts(s, 3);
    // Checked before any thread is started, because a fatal assertion returns at once and must not
    // leave running threads behind.
    ASSERT_NE(counts, nullptr);
    std::atomic<bool> done{false};
    // Counts readings in which the total differs from the sum of its parts. With 2 data changes
    // and 1 event per message, a copy taken halfway through an update would show, for example, 3
    // notifications but only 2 data changes and no event.
    std::atomic<unsigned int> torn{0};
    std::thread reader([&] {
        while (!done.load()) {
            QxServerDiagnostics::SubscriptionList list;
            if (plain->getSubscriptionRecords(s, list))
                for (const SubscriptionDiagnosticsDataTypeStruct& r : list)
                    if (r.m_notificationsCount != r.m_dataChangeNotificationsCount + r.m_eventNotificationsCount)
                        ++torn;
            QxServerDiagnostics::SubscriptionCounters counters;
            plain->getSubscriptionCounters(3, counters);
        }
    });
    // Stands for the subscription's timer. It is the only writer of the lifetime and keep-alive
    // counts, so the last value it sets, 2999, is certain to be the final one.
    std::thread timer([&] {
        for (unsigned int i = 0; i < kMessages; ++i) {
            plain->lifetimeCounterUpdated(counts.get(), s, 3, i);
            plain->keepAliveCounterUpdated(counts.get(), s, 3, 0);
            plain->notificationMessageEnqueued(counts.get(), s, 3);
        }
    });
    // The only thread that publishes, so the sequence numbers rise in order and the last one,
    // 2999, makes the next one 3000. The messages add up to 6000 data changes and 3000 events.
    std::thread responses([&] {
        for (unsigned int i = 0; i < kMessages; ++i) {
            plain->notificationMessagePublished(counts.get(), s, 3, 2, 1, i);
            plain->notificationMessageDequeued(counts.get(), s, 3);
        }
    });
    timer.join();
    responses.join();
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0u) << "NotificationsCount is always the sum of its parts";
    SubscriptionDiagnosticsDataTypeStruct r;
    ASSERT_TRUE(plain->findSubscriptionRecord(3, r));
    EXPECT_EQ(r.m_publishRequestCount, kMessages);
    EXPECT_EQ(r.m_dataChangeNotificationsCount, 2 * kMessages);
    EXPECT_EQ(r.m_notificationsCount, 3 * kMessages);
    EXPECT_EQ(r.m_currentLifetimeCount, kMessages - 1);
    EXPECT_EQ(r.m_nextSequenceNumber, kMessages);
    // Only an upper bound can be expected. A dequeue that runs before its enqueue finds 0 and is
    // lost, so the result depends on how the two threads interleave: from 0, if each dequeue finds
    // a message, up to 3000, if all dequeues come first.
    EXPECT_LE(r.m_unacknowledgedMessageCount, kMessages);
}

}  // namespace

}  // namespace serverdiagnostics_test
