// The redundant session's servers (their per-server sessions and threads as
// lists change), its server index, its settings handed to every per-server
// session, and the redundant subscription mirrored onto the servers by mode
// and primary. No server is reached: per-server sessions stay disconnected.
#include <gtest/gtest.h>

#include <stdint.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/application/qxeventdispatcher.h"
#include "core/client/qxclientredundantmonitoreditem.h"
#include "core/client/qxclientredundantsession.h"
#include "core/client/qxclientredundantsubscription.h"
#include "core/client/qxclientsession.h"
#include "core/client/qxclientsubscription.h"
#include "core/types/bytestringstruct.h"
#include "core/types/useridentitytokenstruct.h"
#include "qx_scheduler.h"
#include "qx_memory.h"
#include "qx_statics.h"
#include "utils/log_capture.h"
#include "test_status.h"

namespace clientredundantsession_test {

namespace {

// An unsigned value that stands for no server at all. The tables below write it as -2 in an int
// column, because static_cast<unsigned int>(-2) is 0xFFFFFFFE, so a primary of -2 passed to
// setPrimaryIndex means there is no primary.
const unsigned int kNone = 0xFFFFFFFEu;
// A placeholder index that asks for whichever server is the primary at the time of the call. It is
// one above kNone, and callers can be told not to accept it (see the allowPrimary column further
// down).
const unsigned int kPrimary = 0xFFFFFFFFu;
const char* const kBasic256 = "http://opcfoundation.org/UA/SecurityPolicy#Basic256";

// A plain cast, so the tables can also pass numbers that the setter refuses, such as 0, 4 and 5.
tagEnumRedundancySupport Mode(unsigned int mode) { return static_cast<tagEnumRedundancySupport>(mode); }

std::string Url(const std::string& name) { return "opc.tcp://127.0.0.1:1/" + name; }

// The bytes are just the characters of the text, without a terminator and not an encoded
// certificate. Two of them compare equal exactly when their texts match, which is enough for the
// checks here.
ByteStringStruct Certificate(const std::string& text) {
    ByteStringStruct bytes;
    bytes.init(static_cast<unsigned int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()));
    return bytes;
}

// The decimal form of an object's address. Thread names end in this number, so expected names such
// as "Qx:RS #0 " plus the number can be built from the pointer.
std::string Number(const void* object) {
    return std::to_string(static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(object)));
}

// Servers named by the URL's last part, each with a certificate of its name.
class Servers {
public:
    // The three lists are parallel: entry i of each belongs to server i.
    explicit Servers(const std::vector<std::string>& names) {
        for (const std::string& name : names) {
            urls.push_back(Url(name));
            certificates.push_back(Certificate("certificate of " + name));
        }
        // Addresses are taken in a second loop, once the certificate list has its final size.
        // Taken inside the first loop, they would dangle as soon as a push_back made the vector
        // reallocate.
        for (const ByteStringStruct& certificate : certificates) pointers.push_back(&certificate);
    }
    std::vector<std::string> urls;
    std::vector<ByteStringStruct> certificates;
    // These point into the certificates member, so they are valid only while this object lives and
    // its list is not resized, and a copy of the object would still point into the original.
    // Assigning a new value to an element in place is fine. Tests set an entry to null to say that
    // a server comes without a certificate.
    std::vector<const ByteStringStruct*> pointers;
};

// Collects the sessions by asking for index 0, 1, 2 and so on until one is refused, which relies
// on the valid indexes running without a gap from 0. The returned pointers keep sessions alive
// after the redundant session has dropped them, so tests can still inspect removed ones.
std::vector<KwCmnPointer<QxClientSession>> Sessions(const QxClientRedundantSession& redundant) {
    std::vector<KwCmnPointer<QxClientSession>> sessions;
    for (unsigned int i = 0;; ++i) {
        KwCmnPointer<QxClientSession> session;
        if (QxStatusIsBad(redundant.getSessionByIndex(i, false, session))) return sessions;
        sessions.push_back(session);
    }
}

// Raw pointers for comparing lists by identity and for calls that take them. They own nothing, so
// something else must keep the sessions alive while they are used.
std::vector<QxClientSession*> Plain(const std::vector<KwCmnPointer<QxClientSession>>& sessions) {
    std::vector<QxClientSession*> plain;
    for (const KwCmnPointer<QxClientSession>& session : sessions) plain.push_back(session.get());
    return plain;
}

// Counts records, not occurrences: a message that contains the piece twice still adds one.
size_t Count(LogCapture& log, const std::string& piece) {
    size_t count = 0;
    for (const CapturedRecord& record : log.records())
        if (record.message.find(piece) != std::string::npos) ++count;
    return count;
}

// Sets the primary and the target without a server, as connect, switchover and disconnect would.
class Testable : public QxClientRedundantSession {
public:
    using QxClientRedundantSession::setPrimaryIndex;
    using QxClientRedundantSession::setTargetState;
};

// Gives each test a fresh redundant session on top of the process-wide services it needs. The
// statics come up first and go down last, and the session is cleared and dropped before the
// dispatcher and the scheduler are destroyed.
class RedundantSessionTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(code(Statics::init()), OpcUa_Good);
        ASSERT_EQ(code(QxEventDispatcher::instance()->start()), OpcUa_Good);
        ASSERT_NE(Scheduler::instance(true), nullptr);  // not started: no timer of a session runs
        redundant = new Testable();
    }
    void TearDown() override {
        // TearDown also runs when an assertion in SetUp has failed, and then the pointer may never
        // have been filled.
        if (!redundant.isNull()) redundant->clear();
        redundant = nullptr;
        QxEventDispatcher::destroy();
        Scheduler::destroy();
        Statics::uninit();
    }
    // Installs the named servers, each with its own certificate. A failed assertion here leaves
    // only this helper and not the calling test, which goes on with the list it had.
    void set(const std::vector<std::string>& names) {
        Servers servers(names);
        ASSERT_EQ(code(redundant->setServerInformation_API(servers.urls, servers.pointers)), OpcUa_Good);
    }
    KwCmnPointer<Testable> redundant;
};

}  // namespace

TEST_F(RedundantSessionTest, ServerInformationIsRefusedBeforeAnythingChanges) {
    set({"u0"});
    // Holding the session, not just its address, keeps a new session from being created at the
    // same address, so the identity check in the loop can't pass by accident.
    const KwCmnPointer<QxClientSession> before = Sessions(*redundant)[0];
    // The URLs go in as written, without the Url helper, and the number says how many certificates
    // accompany them. For a, b, a the message names the later position first: 2 equals 0. Two
    // empty URLs count as duplicates like any other pair.
    struct Case {
        std::vector<std::string> urls;
        size_t certificates;
        std::string log;
    } cases[] = {
        {{}, 0, "No endpoint URLs provided"},
        {{"a", "b", "c"}, 2, "Number of provided endpoint URLs (3) and certificates (2) does not match"},
        {{"a", "b", "a"}, 3, "Duplicate endpoint URL spotted. Endpoint URLs at position 2 equals URL at position 0"},
        {{"", ""}, 2, "Duplicate endpoint URL spotted. Endpoint URLs at position 1 equals URL at position 0"},
        {{"u0", "u0"}, 2, "Duplicate endpoint URL spotted. Endpoint URLs at position 1 equals URL at position 0"},
    };
    const ByteStringStruct certificate = Certificate("c");
    for (const Case& c : cases) {
        LogCapture log;
        // Repeats one pointer as often as the case asks. Sharing a certificate between servers is
        // no reason for refusal, only repeated URLs are; the accepted call at the end of this test
        // shares one too.
        const std::vector<const ByteStringStruct*> certificates(c.certificates, &certificate);
        EXPECT_EQ(code(redundant->setServerInformation_API(c.urls, certificates)), OpcUa_BadInvalidArgument) << c.log;
        EXPECT_EQ(Count(log, c.log), 1u) << c.log;
        EXPECT_EQ(Count(log, "setServerInformation"), 0u) << "no lock was taken: " << c.log;
        ASSERT_EQ(Sessions(*redundant).size(), 1u);
        EXPECT_EQ(Sessions(*redundant)[0].get(), before.get());
    }
    // The flat form: counts differing, no URL, null arrays.
    const char* urls[] = {"x", "y"};
    const ByteStringStruct* certificates[] = {&certificate, &certificate};
    EXPECT_EQ(code(redundant->setServerInformation_API(2, urls, 1, certificates)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(redundant->setServerInformation_API(0, urls, 0, certificates)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(redundant->setServerInformation_API(2, nullptr, 2, certificates)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(redundant->setServerInformation_API(2, urls, 2, nullptr)), OpcUa_BadInvalidArgument);
    // After four refused calls the list is still the single server installed at the start.
    EXPECT_EQ(redundant->getUrls_API(), std::vector<std::string>{Url("u0")});
    // A null URL is the empty one.
    const char* withNull[] = {nullptr, "z"};
    // One empty URL is accepted. It would be refused only next to a second empty or null one, as a
    // duplicate.
    EXPECT_EQ(code(redundant->setServerInformation_API(2, withNull, 2, certificates)), OpcUa_Good);
    EXPECT_EQ(redundant->getUrls_API(), (std::vector<std::string>{"", "z"}));
}

TEST_F(RedundantSessionTest, SessionsAreKeptMovedCreatedAndRemovedAsTheListChanges) {
    // Servers are matched by URL, and the primary follows its session. From u1, u2 to u2, u3 with
    // primary 1, u2 moves from index 1 to 0 and the primary becomes 0. With primary 0 in the same
    // change, u1 is removed and no primary is left; the new server at index 0 does not inherit the
    // role.
    struct Case {
        std::vector<std::string> before;
        int primaryBefore;
        std::vector<std::string> after;
        std::vector<int> from;  // per new index: the old index whose session it is, or -1 for a new one
        int primaryAfter;
    } cases[] = {
        {{"u1", "u2"}, 0, {"u2", "u3"}, {1, -1}, -2},
        {{"u1", "u2"}, 1, {"u2", "u3"}, {1, -1}, 0},
        {{"u1", "u2", "u3"}, 2, {"u3", "u1"}, {2, 0}, 0},
        {{"u1"}, 0, {"u1"}, {0}, 0},
        {{"u1", "u2"}, -2, {"u4", "u5"}, {-1, -1}, -2},
        {{"u1"}, -2, {"u1", "u2", "u3"}, {0, -1, -1}, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.before) + " -> " + testing::PrintToString(c.after));
        redundant->clear();
        redundant = new Testable();
        set(c.before);
        // Has to come after the servers are installed, since an index beyond the list is refused.
        // The value -2 becomes kNone and is accepted.
        ASSERT_EQ(code(redundant->setPrimaryIndex(static_cast<unsigned int>(c.primaryBefore))), OpcUa_Good);
        const std::vector<KwCmnPointer<QxClientSession>> old = Sessions(*redundant);
        std::vector<std::string> oldThreads;
        // Names are recorded before the change because a thread keeps its name when its session
        // moves. In the first case u2 was made at index 1 and is still named "#1" at index 0,
        // while the new u3 at index 1 is named "#1" as well. The number in a name therefore tells
        // where a thread was created, not where its session is now.
        for (unsigned int i = 0; i < old.size(); ++i) oldThreads.push_back(redundant->getServerThreadName(i));

        // Opened after the first list was installed, so that only sessions created by the second
        // call are counted.
        LogCapture log;
        set(c.after);
        const std::vector<KwCmnPointer<QxClientSession>> now = Sessions(*redundant);
        ASSERT_EQ(now.size(), c.after.size());
        EXPECT_EQ(redundant->getUrls_API(), Servers(c.after).urls);
        EXPECT_EQ(redundant->getPrimaryIndex_API(), static_cast<unsigned int>(c.primaryAfter));
        std::vector<bool> kept(old.size(), false);
        size_t created = 0;
        for (size_t k = 0; k < now.size(); ++k) {
            EXPECT_EQ(redundant->getRedundancyIndex(now[k].get()), k);
            if (c.from[k] >= 0) {
                // The same session with its thread, moved to its new index.
                EXPECT_EQ(now[k].get(), old[static_cast<size_t>(c.from[k])].get()) << k;
                EXPECT_EQ(redundant->getServerThreadName(static_cast<unsigned int>(k)),
                          oldThreads[static_cast<size_t>(c.from[k])]);
                kept[static_cast<size_t>(c.from[k])] = true;
            } else {
                ++created;
                EXPECT_EQ(redundant->getServerThreadName(static_cast<unsigned int>(k)),
                          "Qx:RS #" + std::to_string(k) + " " + Number(redundant.get()));
                // The comparison by address means something only because the old list still holds
                // its sessions; a freed one could have its address reused by a new session.
                for (const KwCmnPointer<QxClientSession>& o : old) EXPECT_NE(now[k].get(), o.get());
            }
        }
        EXPECT_EQ(Count(log, ") add session ("), created);
        for (size_t j = 0; j < old.size(); ++j) {
            if (kept[j]) continue;
            // Removed: no longer listed, observer and thread gone, timers off (cleared).
            EXPECT_EQ(redundant->getRedundancyIndex(old[j].get()), kNone);
            EXPECT_EQ(old[j]->getAutoReconnectInterval_API(), 0u);
        }
    }
}

TEST_F(RedundantSessionTest, ACertificateIsTakenByItsKeptSessionAndANewServerWithoutOneUndoesTheCall) {
    set({"u1", "u2"});
    // The second server is the primary throughout, so the blocks below also show whether the role
    // stays with its session: index 1 at first, then 0 once the order is swapped.
    ASSERT_EQ(code(redundant->setPrimaryIndex(1)), OpcUa_Good);
    const std::vector<KwCmnPointer<QxClientSession>> before = Sessions(*redundant);
    {
        // The same URLs, the second server with a new certificate.
        LogCapture log;
        Servers servers({"u1", "u2"});
        // Assigned in place before the call, so server u2 arrives with the same URL but different
        // bytes.
        servers.certificates[1] = Certificate("renewed");
        servers.pointers = {&servers.certificates[0], &servers.certificates[1]};
        ASSERT_EQ(code(redundant->setServerInformation_API(servers.urls, servers.pointers)), OpcUa_Good);
        EXPECT_EQ(Plain(Sessions(*redundant)), Plain(before));
        ByteStringStruct held;
        before[1]->getServerCertificate(held);
        EXPECT_EQ(held.compare(Certificate("renewed")), 0);
        before[0]->getServerCertificate(held);
        EXPECT_EQ(held.compare(Certificate("certificate of u1")), 0);
        // Only the server whose certificate differs is disconnected. The other one receives equal
        // bytes and is left alone, so exactly one such record appears.
        EXPECT_EQ(Count(log, "Disconnecting session due to a changed server certificate."), 1u);
        EXPECT_EQ(Count(log, ") add session ("), 0u);
        EXPECT_EQ(redundant->getPrimaryIndex_API(), 1u);
    }
    {
        // A kept server given no certificate keeps the one it has.
        Servers servers({"u2", "u1"});
        // Null belongs to u2, which is now listed first. It is already known, so its missing
        // certificate means no change instead of an error.
        servers.pointers[0] = nullptr;
        ASSERT_EQ(code(redundant->setServerInformation_API(servers.urls, servers.pointers)), OpcUa_Good);
        ByteStringStruct held;
        before[1]->getServerCertificate(held);
        EXPECT_EQ(held.compare(Certificate("renewed")), 0);
        EXPECT_EQ(Plain(Sessions(*redundant)), (std::vector<QxClientSession*>{before[1].get(), before[0].get()}));
        EXPECT_EQ(redundant->getPrimaryIndex_API(), 0u);
    }
    {
        // A new server without a certificate: everything as it was.
        LogCapture log;
        // A mix chosen to leave work to undo: u1 is kept, u2 would be dropped, u3 can be created,
        // and only the last entry, u4, fails. Afterwards u2 and u1 must still be at 0 and 1, with
        // u2 as the primary.
        Servers servers({"u1", "u3", "u4"});
        servers.pointers[2] = nullptr;
        EXPECT_EQ(code(redundant->setServerInformation_API(servers.urls, servers.pointers)),
                  OpcUa_BadInvalidArgument);
        EXPECT_EQ(Plain(Sessions(*redundant)), (std::vector<QxClientSession*>{before[1].get(), before[0].get()}));
        EXPECT_EQ(redundant->getUrls_API(), (std::vector<std::string>{Url("u2"), Url("u1")}));
        EXPECT_EQ(redundant->getPrimaryIndex_API(), 0u);
        EXPECT_EQ(Count(log, ") add session ("), 2u);  // u3 made and torn down again, u4 refused
    }
}

TEST_F(RedundantSessionTest, IndexesResolveToAServerThePrimaryOrNone) {
    // With allowPrimary, the placeholder fails as a state error while there is no primary; without
    // it, the same value is simply a bad argument. With two servers the valid indexes are 0 and 1,
    // so 2 is refused, and kNone is refused as an index too.
    struct Case {
        unsigned int servers;
        int primary;
        unsigned int index;
        bool allowPrimary;
        unsigned int status;
        unsigned int resolved;
    } cases[] = {
        {2, -2, kPrimary, true, OpcUa_BadInvalidState, kNone},
        {2, -2, kPrimary, false, OpcUa_BadInvalidArgument, kNone},
        {2, -2, 2, true, OpcUa_BadInvalidArgument, kNone},
        {2, -2, kNone, true, OpcUa_BadInvalidArgument, kNone},
        {2, -2, 1, false, OpcUa_Good, 1},
        {2, 1, kPrimary, true, OpcUa_Good, 1},
        {2, 1, 0, true, OpcUa_Good, 0},
        {0, -2, 0, false, OpcUa_BadInvalidArgument, kNone},
        {0, -2, kPrimary, true, OpcUa_BadInvalidState, kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.servers) + " servers, primary " + std::to_string(c.primary) + ", index " +
                     std::to_string(c.index));
        redundant->clear();
        redundant = new Testable();
        // The servers column knows only two values: 2 installs a list, and 0 leaves the new object
        // empty.
        if (c.servers == 2) set({"a", "b"});
        ASSERT_EQ(code(redundant->setPrimaryIndex(static_cast<unsigned int>(c.primary))), OpcUa_Good);
        // A value that no case expects, so it shows that the output is written on failure as well:
        // a refused index must turn it into kNone.
        unsigned int resolved = 12345;
        EXPECT_EQ(code(redundant->resolveRedundancyIndex(c.index, c.allowPrimary, &resolved)), c.status);
        EXPECT_EQ(resolved, c.resolved);
        // The output pointer is optional; leaving it out does not change the status.
        EXPECT_EQ(code(redundant->resolveRedundancyIndex(c.index, c.allowPrimary, nullptr)), c.status);
        // Starts out filled, so that a refused index is seen to empty the pointer instead of
        // leaving the earlier session in it.
        KwCmnPointer<QxClientSession> session(new QxClientSession());
        EXPECT_EQ(code(redundant->getSessionByIndex(c.index, c.allowPrimary, session)), c.status);
        EXPECT_EQ(session.isNull(), c.status != OpcUa_Good);
        // A connection result must name a concrete server. The primary placeholder is refused here
        // even where it resolves, as in the case with primary 1 that resolves to 1 above.
        EXPECT_EQ(code(redundant->setConnectionResult(c.index, QxStatus(OpcUa_Good))),
                  c.index == kPrimary ? OpcUa_BadInvalidArgument : c.status);
    }
    // The last case left an object without servers, so 5 is out of range; kNone was accepted in
    // that same situation.
    EXPECT_EQ(code(redundant->setPrimaryIndex(5)), OpcUa_BadInvalidArgument);
}

// The decision is a static function of its arguments, so this needs neither the fixture nor a
// session object.
TEST(RedundantSessionStates, EachServersSessionWantsItsStateByModeAndPrimary) {
    // Lies outside the states 0 and 1 used in the table, so a case that expects no action can't be
    // confused with one that wants a state.
    const unsigned int none = 99;  // nothing to do for that server
    // Target is what the redundant session wants, sessionTarget what this server's session already
    // aims for. In mode 1 with primary 0, server 1 is sent to 0 although the target is 1, but in
    // mode 2 the same server is brought to 1. If the session already aims for the right state,
    // nothing is to be done. Mode 0 acts for the primary and not for server 1 beside it.
    struct Case {
        unsigned int mode;
        int primary;
        unsigned int index, target, sessionTarget, wanted;
    } cases[] = {
        {1, -2, 0, 1, 0, 1},    {1, -2, 1, 0, 1, 0},    {1, 0, 0, 1, 0, 1},     {1, 0, 1, 1, 1, 0},
        {1, 0, 1, 1, 0, none},  {1, 0, 1, 0, 0, none},  {1, 1, 1, 1, 1, none},  {2, 0, 1, 1, 0, 1},
        {2, 0, 1, 0, 1, 0},     {2, 0, 1, 1, 1, none},  {3, -2, 1, 1, 0, 1},    {3, 1, 0, 0, 1, 0},
        {0, 0, 1, 1, 0, none},  {0, 0, 0, 1, 0, 1},     {5, -2, 0, 1, 0, none},
    };
    for (const Case& c : cases) {
        // Would show up in the comparison if the function reported an action without writing the
        // state.
        unsigned int wanted = 77;
        const bool act =
            QxClientRedundantSession::wantedSessionState(c.mode, c.primary, c.index, c.target, c.sessionTarget, &wanted);
        EXPECT_EQ(act ? wanted : none, c.wanted) << "mode " << c.mode << " primary " << c.primary << " index "
                                                 << c.index << " target " << c.target << " session "
                                                 << c.sessionTarget;
    }
}

TEST_F(RedundantSessionTest, TheSwitchoverThreadRunsUntilClear) {
    // The thread belongs to the object from its construction on; no server and no connect call is
    // needed to start it.
    EXPECT_EQ(redundant->getSwitchoverThreadName(), "Qx:RSSO " + Number(redundant.get()));
    EXPECT_TRUE(redundant->isSwitchoverThreadRunning());
    EXPECT_EQ(redundant->getPrimaryIndex_API(), kNone);
    set({"a", "b"});
    // Stops the thread and empties the server list. TearDown calls clear again on this object, so
    // a second call has to be harmless.
    redundant->clear();
    EXPECT_FALSE(redundant->isSwitchoverThreadRunning());
    EXPECT_TRUE(redundant->getUrls_API().empty());
}

TEST_F(RedundantSessionTest, SettingsAreStoredBeforeServersAndHandedToEveryServerAfter) {
    // Before servers: stored only, also what a per-server session would refuse.
    EXPECT_EQ(code(redundant->setConnectionMonitoringInterval_API(50)), OpcUa_Good);
    EXPECT_EQ(redundant->getConnectionMonitoringInterval_API(), 50u);
    Servers one({"a"});
    // The stored 50 reaches a session for the first time here, and the session refuses it. That
    // fails the whole call and leaves no server behind, so the value must be replaced before any
    // list can be installed.
    EXPECT_EQ(code(redundant->setServerInformation_API(one.urls, one.pointers)), OpcUa_BadInvalidArgument);
    EXPECT_TRUE(redundant->getUrls_API().empty());
    ASSERT_EQ(code(redundant->setConnectionMonitoringInterval_API(200)), OpcUa_Good);

    const char* locales[] = {"de", "fr"};
    ASSERT_EQ(code(redundant->setName_API("red")), OpcUa_Good);
    ASSERT_EQ(code(redundant->setNetworkTimeout_API(4321)), OpcUa_Good);
    ASSERT_EQ(code(redundant->setServiceTimeout_API(TimeoutGroup_DataAccess, 777)), OpcUa_Good);
    ASSERT_EQ(code(redundant->setPreferredLocales_API(2, locales)), OpcUa_Good);
    set({"a", "b", "c"});
    // The values set while there were no servers must now be found in each new session, not only
    // in the redundant one.
    for (const KwCmnPointer<QxClientSession>& session : Sessions(*redundant)) {
        EXPECT_EQ(session->getName(), "red");
        EXPECT_EQ(session->getNetworkTimeout_API(), 4321u);
        EXPECT_EQ(session->getServiceTimeout_API(TimeoutGroup_DataAccess), 777u);
        EXPECT_EQ(session->getConnectionMonitoringInterval_API(), 200u);
        EXPECT_EQ(session->getPreferredLocales(), (std::vector<std::string>{"de", "fr"}));
    }
    // The lists handed out: copies from the installed allocator, in server order.
    unsigned int count = 0;
    ByteStringStruct* certificates = nullptr;
    ASSERT_EQ(code(redundant->getServerCertificates_API(&count, &certificates)), OpcUa_Good);
    ASSERT_EQ(count, 3u);
    for (unsigned int i = 0; i < count; ++i) {
        EXPECT_EQ(certificates[i].compare(Servers({"a", "b", "c"}).certificates[i]), 0) << i;
        // The caller owns the returned array. Its elements are destroyed one by one and the memory
        // is then given back with QxFreeMemory; delete[] would not match the allocator.
        certificates[i].~ByteStringStruct();
    }
    QxFreeMemory(certificates);
    char** texts = nullptr;
    ASSERT_EQ(code(redundant->getPreferredLocales_API(&count, &texts)), OpcUa_Good);
    ASSERT_EQ(count, 2u);
    EXPECT_STREQ(texts[0], "de");
    EXPECT_STREQ(texts[1], "fr");
    // Two levels to free: first each string, then the array that holds them.
    for (unsigned int i = 0; i < count; ++i) QxFreeMemory(texts[i]);
    QxFreeMemory(texts);
    // Now the per-server sessions check too.
    EXPECT_EQ(code(redundant->setConnectionMonitoringInterval_API(50)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(redundant->getConnectionMonitoringInterval_API(), 200u);
    ASSERT_EQ(code(redundant->setAutoReconnectInterval_API(2000)), OpcUa_Good);
    for (const KwCmnPointer<QxClientSession>& session : Sessions(*redundant))
        EXPECT_EQ(session->getAutoReconnectInterval_API(), 2000u);
    // A mode that does not suit the policy is refused by the servers: nothing stored.
    EXPECT_EQ(code(redundant->setSecurityConfiguration_API(static_cast<tagEnumMessageSecurityMode>(1), kBasic256)),
              OpcUa_BadInvalidArgument);
    EXPECT_STREQ(redundant->getSecurityPolicy_API(), QxClientSession::cSecurityPolicyNone);

    // Three servers, the second refuses a name: server 0 has it, the rest and the object keep the old one.
    std::vector<KwCmnPointer<QxClientSession>> sessions = Sessions(*redundant);
    // Only the target is changed, without a connection. That alone makes this session refuse a new
    // name, and it is set back right after the attempt.
    sessions[1]->setTargetState(QxClientSession::SessionStateConnected);
    EXPECT_EQ(code(redundant->setName_API("new")), OpcUa_BadInvalidState);
    sessions[1]->setTargetState(QxClientSession::SessionStateDisconnected);
    // Servers are asked in index order and the first refusal ends the round. Nothing is rolled
    // back: server 0 stays "new" and server 2 was never asked. The object stores its own name only
    // after the servers have accepted it.
    EXPECT_EQ(sessions[0]->getName(), "new");
    EXPECT_EQ(sessions[1]->getName(), "red");
    EXPECT_EQ(sessions[2]->getName(), "red");
    EXPECT_STREQ(redundant->getName_API(), "red");
}

TEST_F(RedundantSessionTest, SettersCheckTheirArgumentsAndTheTargetState) {
    struct Case {
        unsigned int value;
        unsigned int status;
    };
    // The lower bound is 1000. There are no servers here, so the redundant session itself makes
    // this check, unlike the monitoring interval, whose range only the per-server sessions
    // enforce.
    for (const Case& c : {Case{0, OpcUa_BadInvalidArgument}, Case{999, OpcUa_BadInvalidArgument},
                          Case{1000, OpcUa_Good}})
        EXPECT_EQ(code(redundant->setAutoReconnectInterval_API(c.value)), c.status) << c.value;
    EXPECT_EQ(redundant->getAutoReconnectInterval_API(), 1000u);
    // Refused values come first and 1 comes last, because the check after the loop expects the
    // last accepted mode to be the stored one.
    for (const Case& c : {Case{0, OpcUa_BadInvalidArgument}, Case{4, OpcUa_BadInvalidArgument},
                          Case{5, OpcUa_BadInvalidArgument}, Case{2, OpcUa_Good}, Case{3, OpcUa_Good},
                          Case{1, OpcUa_Good}})
        EXPECT_EQ(code(redundant->setRedundancyMode_API(Mode(c.value))), c.status) << c.value;
    EXPECT_EQ(static_cast<unsigned int>(redundant->getRedundancyMode_API()), 1u);
    EXPECT_EQ(code(redundant->setSecurityConfiguration_API(static_cast<tagEnumMessageSecurityMode>(1), nullptr)),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(redundant->setSecurityConfiguration_API(static_cast<tagEnumMessageSecurityMode>(1), "")),
              OpcUa_BadInvalidArgument);
    // A real policy is stored first, so that resetting it to the empty string is visible. Empty is
    // allowed for the user policy, while the security configuration above refuses it.
    ASSERT_EQ(code(redundant->setUserSecurityPolicy_API(kBasic256)), OpcUa_Good);
    EXPECT_EQ(code(redundant->setUserSecurityPolicy_API("")), OpcUa_Good);
    EXPECT_STREQ(redundant->getUserSecurityPolicy_API(), "");
    EXPECT_EQ(code(redundant->setUserIdentityToken_API(nullptr)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(redundant->getServiceTimeout_API(static_cast<tagEnumTimeoutGroup>(16)), 60000u);
    ASSERT_EQ(code(redundant->setServiceTimeout_API(static_cast<tagEnumTimeoutGroup>(16), 5000)), OpcUa_Good);
    EXPECT_EQ(redundant->getServiceTimeout_API(static_cast<tagEnumTimeoutGroup>(16)), 5000u);
    unsigned int count = 99;
    // Deliberately not null and never dereferenced: it shows that an empty list sets the pointer
    // to null and the count to 0, instead of leaving both as they were.
    char** urls = reinterpret_cast<char**>(&count);
    EXPECT_EQ(code(redundant->getUrls_API(&count, &urls)), OpcUa_Good);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(urls, nullptr);
    EXPECT_EQ(code(redundant->getUrls_API(nullptr, &urls)), OpcUa_BadInvalidArgument);

    // While the target is Connected: the connection's settings and the mode are refused, the rest taken.
    redundant->setTargetState(QxClientRedundantSession::SessionStateConnected);
    UserIdentityTokenStruct token;
    const char* locales[] = {"en"};
    // The setters run while the array is being initialized, in the order written, and the loop
    // below only compares their results. For the bad mode 4 the state error wins, so the target is
    // checked before the value.
    struct Refusal {
        const char* name;
        tagEnumStatusCode status;
        unsigned int expected;
    } refusals[] = {
        {"name", redundant->setName_API("n"), OpcUa_BadInvalidState},
        {"security", redundant->setSecurityConfiguration_API(static_cast<tagEnumMessageSecurityMode>(1),
                                                             QxClientSession::cSecurityPolicyNone),
         OpcUa_BadInvalidState},
        {"session timeout", redundant->setSessionTimeout_API(1000.0), OpcUa_BadInvalidState},
        {"user policy", redundant->setUserSecurityPolicy_API(""), OpcUa_BadInvalidState},
        {"token", redundant->setUserIdentityToken_API(&token), OpcUa_BadInvalidState},
        {"network timeout", redundant->setNetworkTimeout_API(1000), OpcUa_BadInvalidState},
        {"mode", redundant->setRedundancyMode_API(Mode(2)), OpcUa_BadInvalidState},
        {"bad mode", redundant->setRedundancyMode_API(Mode(4)), OpcUa_BadInvalidState},
        {"reconnect", redundant->setAutoReconnectInterval_API(3000), OpcUa_Good},
        {"monitoring", redundant->setConnectionMonitoringInterval_API(0), OpcUa_Good},
        {"service timeout", redundant->setServiceTimeout_API(TimeoutGroup_Session, 9), OpcUa_Good},
        {"locales", redundant->setPreferredLocales_API(1, locales), OpcUa_Good},
    };
    for (const Refusal& r : refusals) EXPECT_EQ(code(r.status), r.expected) << r.name;
    // The refused 1000.0 left no trace; this is still the value the object started with.
    EXPECT_EQ(redundant->getSessionTimeout_API(), 60000.0);
    EXPECT_EQ(redundant->getPreferredLocales(), std::vector<std::string>{"en"});
    // Moves the target away from Connected, which is why the second call, with nothing left to
    // disconnect, is refused as a state error.
    EXPECT_EQ(code(redundant->disconnect_API()), OpcUa_Good);
    EXPECT_EQ(code(redundant->disconnect_API()), OpcUa_BadInvalidState);
    EXPECT_EQ(code(redundant->setPreferredLocales_API(1, nullptr)), OpcUa_BadInvalidArgument);
}

// ---------------------------------------------------------------- the redundant subscription

TEST_F(RedundantSessionTest, PerServerSubscriptionsWantTheirStateByModeAndPrimary) {
    // Mode 1 wants only the primary's subscription connected; modes 2 and 3 want it on the three
    // servers. Publishing is on for the primary alone in these modes, so without a primary no
    // server publishes, even where the subscriptions are wanted connected.
    struct Case {
        unsigned int mode;
        int primary;
        std::vector<unsigned int> target;  // per server
        std::vector<bool> publishing;
    } cases[] = {
        {1, 1, {0, 1, 0}, {false, true, false}},   {2, 1, {1, 1, 1}, {false, true, false}},
        {3, 0, {1, 1, 1}, {true, false, false}},   {1, -2, {0, 0, 0}, {false, false, false}},
        {2, -2, {1, 1, 1}, {false, false, false}}, {3, -2, {1, 1, 1}, {false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " primary " + std::to_string(c.primary));
        redundant->clear();
        redundant = new Testable();
        ASSERT_EQ(code(redundant->setRedundancyMode_API(Mode(c.mode))), OpcUa_Good);
        set({"a", "b", "c"});
        ASSERT_EQ(code(redundant->setPrimaryIndex(static_cast<unsigned int>(c.primary))), OpcUa_Good);
        KwCmnPointer<QxClientRedundantSubscription> subscription(new QxClientRedundantSubscription());
        subscription->setPublishingInterval_API(250);
        ASSERT_EQ(code(redundant->addSubscription_API(subscription.get())), OpcUa_Good);
        EXPECT_EQ(code(redundant->addSubscription_API(subscription.get())), OpcUa_BadInvalidArgument);
        // Must come before connect_API: once the target is Connected, this flag can no longer be
        // changed, as checked further down.
        ASSERT_EQ(code(subscription->setPublishingEnabled_API(true)), OpcUa_Good);
        subscription->connect_API(false);  // no server: the primary's connect fails, its target is set
        const std::vector<KwCmnPointer<QxClientSession>> sessions = Sessions(*redundant);
        ASSERT_EQ(subscription->getNonRedundantSubscriptionCount(), 3u);
        for (unsigned int i = 0; i < 3; ++i) {
            KwCmnPointer<QxClientSubscription> plain;
            ASSERT_EQ(code(subscription->getNonRedundantSubscription(i, plain)), OpcUa_Good);
            EXPECT_EQ(plain->getSession(), sessions[i].get()) << i;
            EXPECT_EQ(sessions[i]->getSubscriptions().size(), 1u) << i;
            EXPECT_EQ(plain->getConnectionStateTarget(), c.target[i]) << i;
            EXPECT_EQ(plain->getPublishingEnabled_API(), c.publishing[i]) << i;
            // The interval was set before the subscription was added and still has to reach each
            // per-server subscription.
            EXPECT_EQ(plain->getPublishingInterval_API(), 250.0) << i;
        }
        // While the target is Connected the flag is refused; the publishing calls are taken.
        EXPECT_EQ(code(subscription->setPublishingEnabled_API(false)), OpcUa_BadInvalidState);
        EXPECT_TRUE(subscription->getPublishingEnabled_API());
        // Unlike the refused setter, this works while connected: it clears the flag of the
        // redundant subscription and that of each per-server one, the primary's included.
        subscription->disablePublishing_API();
        EXPECT_FALSE(subscription->getPublishingEnabled_API());
        for (unsigned int i = 0; i < 3; ++i) {
            KwCmnPointer<QxClientSubscription> plain;
            subscription->getNonRedundantSubscription(i, plain);
            EXPECT_FALSE(plain->getPublishingEnabled_API()) << i;
        }
        ASSERT_EQ(code(redundant->removeSubscription_API(subscription.get())), OpcUa_Good);
        EXPECT_EQ(code(redundant->removeSubscription_API(subscription.get())), OpcUa_BadInvalidArgument);
        // The sessions stay in place; only the per-server subscriptions made for this redundant
        // one are taken out of them.
        for (const KwCmnPointer<QxClientSession>& session : sessions) EXPECT_TRUE(session->getSubscriptions().empty());
        EXPECT_EQ(subscription->getNonRedundantSubscriptionCount(), 0u);
    }
}

/* A server added to a session whose subscription is wanted Connected gets
 * what its mode wants, its monitored items too: in Warm every server's items
 * are brought to their targets when the list changes (here no server
 * answers, so each server's attempt is logged as failed), not only at the
 * next switchover. */
TEST_F(RedundantSessionTest, AnAddedServerIsBroughtToItsModesTargetWithItsItems) {
    ASSERT_EQ(code(redundant->setRedundancyMode_API(Mode(2))), OpcUa_Good);
    set({"a", "b"});
    ASSERT_EQ(code(redundant->setPrimaryIndex(0)), OpcUa_Good);
    KwCmnPointer<QxClientRedundantSubscription> subscription(new QxClientRedundantSubscription());
    ASSERT_EQ(code(redundant->addSubscription_API(subscription.get())), OpcUa_Good);
    subscription->connect_API(false);
    KwCmnPointer<QxClientRedundantMonitoredItem> item(new QxClientRedundantMonitoredItem());
    NodeIdStruct node;
    node.setNumeric_API(2, 7);
    ASSERT_EQ(code(item->setNodeId_API(&node)), OpcUa_Good);
    QxClientRedundantMonitoredItem* raw = item.get();
    ASSERT_EQ(code(subscription->addMonitoredItems_API(1, &raw)), OpcUa_Good);
    std::vector<tagEnumStatusCode> results;
    // The results are not checked, since no server can answer. The call has to come before the
    // third server is added, so that the item is one the list change must bring along.
    subscription->connectMonitoredItems(1, &raw, results);
    // Starts after the first attempt, so that its failures on the two existing servers are not
    // counted below.
    LogCapture log;
    set({"a", "b", "c"});
    EXPECT_EQ(subscription->getNonRedundantSubscriptionCount(), 3u);
    // Each of the three servers was asked for the item (and could not answer).
    EXPECT_GE(Count(log, "connectMonitoredItems failed."), 3u);
    ASSERT_EQ(code(redundant->removeSubscription_API(subscription.get())), OpcUa_Good);
}

TEST_F(RedundantSessionTest, ASwitchoverMovesPublishingAndTheSameSessionsKeepTheirSubscriptions) {
    ASSERT_EQ(code(redundant->setRedundancyMode_API(Mode(2))), OpcUa_Good);
    set({"a", "b"});
    ASSERT_EQ(code(redundant->setPrimaryIndex(0)), OpcUa_Good);
    KwCmnPointer<QxClientRedundantSubscription> subscription(new QxClientRedundantSubscription());
    ASSERT_EQ(code(redundant->addSubscription_API(subscription.get())), OpcUa_Good);
    ASSERT_EQ(code(subscription->setPublishingEnabled_API(true)), OpcUa_Good);
    subscription->connect_API(false);
    KwCmnPointer<QxClientSubscription> first, second;
    subscription->getNonRedundantSubscription(0, first);
    subscription->getNonRedundantSubscription(1, second);
    EXPECT_TRUE(first->getPublishingEnabled_API());
    EXPECT_FALSE(second->getPublishingEnabled_API());

    LogCapture log;
    // The sessions remain in the redundant session's list, which keeps these raw pointers valid
    // during the calls below.
    const std::vector<QxClientSession*> sessions = Plain(Sessions(*redundant));
    // Hands the subscription the same sessions with primary 1 directly, so the redundant session's
    // own primary index stays at 0. The new roles are then applied to the per-server subscriptions
    // by updateConnectionStates.
    ASSERT_EQ(code(subscription->setRedundancyInformation(Mode(2), sessions, 1)), OpcUa_Good);
    subscription->updateConnectionStates(true);
    // With an unchanged session list the existing subscriptions must be reused. Adding or removing
    // one would lose its state on a mere change of the primary.
    EXPECT_EQ(Count(log, "add subscription"), 0u);
    EXPECT_EQ(Count(log, "removing subscription"), 0u);
    KwCmnPointer<QxClientSubscription> now;
    ASSERT_EQ(code(subscription->getNonRedundantSubscription(kPrimary, now)), OpcUa_Good);
    EXPECT_EQ(now.get(), second.get());
    EXPECT_FALSE(first->getPublishingEnabled_API());
    EXPECT_TRUE(second->getPublishingEnabled_API());
    // In mode 2 the former primary stays wanted connected after the switchover; only its
    // publishing is turned off.
    EXPECT_EQ(first->getConnectionStateTarget(), 1u);
    EXPECT_EQ(second->getConnectionStateTarget(), 1u);
    // Two sessions allow the indexes 0 and 1. The refused call must not leave the subscription
    // with an index that points past its list.
    EXPECT_EQ(code(subscription->setRedundancyInformation(Mode(2), sessions, 2)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(subscription->getPrimaryServerIndex_API(), 1u);

    // A server dropped from the list takes its subscription along; the kept one stays.
    set({"b"});
    EXPECT_EQ(subscription->getNonRedundantSubscriptionCount(), 1u);
    KwCmnPointer<QxClientSubscription> kept;
    ASSERT_EQ(code(subscription->getNonRedundantSubscription(0, kept)), OpcUa_Good);
    EXPECT_EQ(kept.get(), second.get());
    // The test still holds the dropped subscription, so it can be seen to be detached: it has no
    // session and no index any more.
    EXPECT_EQ(first->getSession(), nullptr);
    EXPECT_EQ(subscription->getNonRedundantSubscriptionIndex(first.get()), kNone);
}

TEST_F(RedundantSessionTest, PerServerValuesRefuseIndexesTheyCannotServe) {
    KwCmnPointer<QxClientRedundantSubscription> alone(new QxClientRedundantSubscription());
    double interval = 0;
    unsigned int id = 0;
    bool connected = true;
    // Without per-server subscriptions.
    EXPECT_EQ(code(alone->getRevisedPublishingInterval_API(&interval, kPrimary)), OpcUa_BadInvalidState);
    EXPECT_EQ(code(alone->isConnected_API(&connected, kPrimary)), OpcUa_BadInvalidState);
    EXPECT_FALSE(alone->isConnected());
    EXPECT_EQ(code(alone->update_API()), OpcUa_Good);
    EXPECT_EQ(code(alone->setPublishingEnabled_API(true)), OpcUa_Good);

    set({"a", "b"});
    KwCmnPointer<QxClientRedundantSubscription> subscription(new QxClientRedundantSubscription());
    ASSERT_EQ(code(redundant->addSubscription_API(subscription.get())), OpcUa_Good);
    // No primary was set, so the placeholder gives a state error, while an index beyond the two
    // servers gives an argument error, however large it is.
    struct Case {
        unsigned int index;
        unsigned int status;
    } cases[] = {{0, OpcUa_Good},
                 {1, OpcUa_Good},
                 {2, OpcUa_BadInvalidArgument},
                 {0x7FFFFFFF, OpcUa_BadInvalidArgument},
                 {kNone, OpcUa_BadInvalidArgument},
                 {kPrimary, OpcUa_BadInvalidState}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        // Set again for each case. A refusal must leave the 77 untouched, and a valid index gives
        // 0, since no server has assigned an id. This differs from resolveRedundancyIndex, which
        // overwrites its output on failure.
        id = 77;
        EXPECT_EQ(code(subscription->getId_API(&id, c.index)), c.status);
        EXPECT_EQ(id, c.status == OpcUa_Good ? 0u : 77u);
        unsigned int count = 0;
        EXPECT_EQ(code(subscription->getRevisedLifeTimeCount_API(&count, c.index)), c.status);
        EXPECT_EQ(code(subscription->getRevisedMaxKeepAliveCount_API(&count, c.index)), c.status);
        EXPECT_EQ(code(subscription->isConnected_API(&connected, c.index)), c.status);
        KwCmnPointer<QxClientSubscription> plain;
        EXPECT_EQ(code(subscription->getNonRedundantSubscription(c.index, plain)), c.status);
        EXPECT_EQ(plain.isNull(), c.status != OpcUa_Good);
    }
    EXPECT_EQ(code(subscription->getId_API(nullptr, 0)), OpcUa_BadInvalidArgument);
    unsigned int count = 0;
    void** list = nullptr;
    ASSERT_EQ(code(redundant->getSubscriptions_API(&count, &list)), OpcUa_Good);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(list[0], subscription.get());
    // Each entry of the returned list carries a reference that the caller has to release before
    // freeing the array; otherwise the subscription would never be destroyed.
    static_cast<QxClientRedundantSubscription*>(list[0])->release();
    QxFreeMemory(list);
}

// setServerInformation_API, the setters, subscriptions and clear on threads:
// the connect lock, the guard and the session locks in their order.
TEST_F(RedundantSessionTest, ServersSettersAndClearRaceWithoutDeadlock) {
    ASSERT_EQ(code(redundant->setRedundancyMode_API(Mode(2))), OpcUa_Good);
    set({"a", "b"});
    KwCmnPointer<QxClientRedundantSubscription> subscription(new QxClientRedundantSubscription());
    ASSERT_EQ(code(redundant->addSubscription_API(subscription.get())), OpcUa_Good);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        // Going through these lists keeps, moves, creates and removes servers. Sixteen rounds
        // install each of the four lists four times while the other thread calls the setters.
        const std::vector<std::vector<std::string>> lists = {{"a", "b"}, {"b", "c"}, {"c"}, {"a", "c", "d"}};
        for (int i = 0; i < 16; ++i) {
            Servers servers(lists[static_cast<size_t>(i) % lists.size()]);
            redundant->setServerInformation_API(servers.urls, servers.pointers);
        }
    });
    threads.emplace_back([&] {
        const char* locales[] = {"en", "de"};
        for (unsigned int i = 0; !stop; ++i) {
            // Cycles from 1000 to 1006, which stays within the accepted range while the value
            // keeps changing.
            redundant->setAutoReconnectInterval_API(1000 + i % 7);
            redundant->setName_API(i % 2 ? "x" : "y");
            redundant->setPreferredLocales_API(2, locales);
            redundant->setServiceTimeout_API(TimeoutGroup_Session, i);
            unsigned int count = 0;
            char** urls = nullptr;
            // The count and the strings come from one call and form one snapshot, so freeing by
            // this count is right even if the list changes meanwhile.
            if (redundant->getUrls_API(&count, &urls) == QxStatus(OpcUa_Good)) {
                for (unsigned int k = 0; k < count; ++k) QxFreeMemory(urls[k]);
                QxFreeMemory(urls);
            }
            subscription->setPublishingInterval_API(100.0 + i % 3);
            subscription->getNonRedundantSubscriptionCount();
        }
    });
    // The list changes end here, but the setter thread keeps running, so the clear below still
    // competes with it and with one last server call.
    threads[0].join();
    std::thread clearing([&] { redundant->clear(); });
    Servers late({"e"});
    redundant->setServerInformation_API(late.urls, late.pointers);  // waits for clear or runs before it
    clearing.join();
    // Must be set before joining: the setter loop has no other end, and the join would wait
    // forever.
    stop = true;
    threads[1].join();
    // If the late call ran after the first clear, its server may still be listed. Clearing once
    // more gives the same end state for either order.
    redundant->clear();
    EXPECT_TRUE(redundant->getUrls_API().empty());
    // The subscription was never removed explicitly, so it is clear that has to detach it from the
    // session.
    EXPECT_EQ(subscription->getSession(), nullptr);
}

}  // namespace clientredundantsession_test
