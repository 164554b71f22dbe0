/* The redundant client session's services over two scripted servers: every
 * form goes to the server its trailing index names (0xFFFFFFFF: the primary
 * when the request is made), a bad index is refused with nothing sent and
 * its outputs empty, and the completions carry the index of the server that
 * answered, on that server's own thread. A redundant subscription and item
 * of the session resolve their server indexes the same way. */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "api/application.h"
#include "api/clientupcalls.h"
#include "api/client/monitoreditem.h"
#include "api/client/session.h"
#include "api/client/subscription.h"
#include "api/value.h"
#include "api/values/browsedescription.h"
#include "api/values/browsepath.h"
#include "api/values/browsepathresult.h"
#include "api/values/browseresult.h"
#include "api/values/callmethodrequest.h"
#include "api/values/callmethodresult.h"
#include "api/values/contentfilter.h"
#include "api/values/contentfilterresult.h"
#include "api/values/datavalue.h"
#include "api/values/diagnosticinfo.h"
#include "api/values/nodeid.h"
#include "api/values/nodetypedescription.h"
#include "api/values/parsingresult.h"
#include "api/values/querydataset.h"
#include "api/values/readvalueid.h"
#include "api/values/referencedescription.h"
#include "api/values/stringtable.h"
#include "api/values/viewdescription.h"
#include "api/values/writevalue.h"
#include "core/application/fake_client_stack.h"
#include "core/types/datavaluestruct.h"
#include "nalto_thread.h"
#include "opcua_statuscodes.h"
#include "tests/api/client_tables.h"
#include "tests/api/pellux_fixture.h"

namespace redundantsession_services_test {

namespace {

using namespace Velquin;
using Velquin::Client::RedundantSession;

// Casts the stack's numeric OpcUa_ codes to the enum the API returns, so EXPECT_EQ compares two
// values of one type.
constexpr tagEnumStatusCode cGood = static_cast<tagEnumStatusCode>(OpcUa_Good);
constexpr tagEnumStatusCode cInvalidArgument = static_cast<tagEnumStatusCode>(OpcUa_BadInvalidArgument);
constexpr tagEnumStatusCode cInvalidState = static_cast<tagEnumStatusCode>(OpcUa_BadInvalidState);
constexpr tagEnumStatusCode cInternal = static_cast<tagEnumStatusCode>(OpcUa_BadInternalError);
constexpr tagEnumTimestampsToReturn cBoth = static_cast<tagEnumTimestampsToReturn>(2);
// One below kPrimary and far above both server indexes, so it names no server. The session refuses
// it as an invalid argument and must not take it for the primary.
const unsigned int kNone = 0xFFFFFFFEu;
const unsigned int kPrimary = 0xFFFFFFFFu;
// The node whose value each scripted server answers with its own number.
const unsigned int kWhoAmI = 4711;

std::string Url(unsigned int i) { return "opc.tcp://server" + std::to_string(i) + ".test:4840"; }

unsigned long ThreadId() { return NaltoUtil::Thread::getCurrentThreadId(); }

// What a completion reports: "<what> <context> <status> <count> at <server>", and the thread it ran on.
class Recording : public RedundantSession {
public:
    // Blocks until at least n completions are queued or 20 seconds have passed, then hands over
    // everything queued and empties the queue. On a timeout the caller gets a shorter list, so its
    // comparison fails instead of the test hanging.
    std::vector<std::string> waitFor(size_t n) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate is checked under the lock before sleeping, so a completion that arrived
        // before this call is not missed. With n = 0 it holds at once and nothing is waited for.
        m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_heard.size() >= n; });
        std::vector<std::string> heard = m_heard;
        m_heard.clear();
        return heard;
    }
    // Returns a copy because server threads may still append. waitFor does not clear this list, so
    // it covers the whole test in order of arrival.
    std::vector<unsigned long> threads() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_threads;
    }
    void onReadComplete(void* c, tagEnumStatusCode s, const std::vector<DataValue>& v, unsigned int i) override {
        note("read", c, s, v.size(), i);
    }
    void onWriteComplete(void* c, tagEnumStatusCode s, const std::vector<tagEnumStatusCode>& r,
                         unsigned int i) override {
        note("write", c, s, r.size(), i);
    }
    void onBrowseComplete(void* c, tagEnumStatusCode s, const std::vector<BrowseResult>& r, unsigned int i) override {
        note("browse", c, s, r.size(), i);
    }
    void onCallMethodsComplete(void* c, tagEnumStatusCode s, const std::vector<CallMethodResult>& r,
                               unsigned int i) override {
        note("call", c, s, r.size(), i);
    }
    // The count is the number of connection flags, one per server, not how many of them are true.
    // The index is the new primary.
    void onSwitchoverComplete(void* c, tagEnumStatusCode s, const std::vector<bool>& connected,
                              unsigned int primary) override {
        note("switchover", c, s, connected.size(), primary);
    }
    // The tests choose the primary themselves.
    void onServiceLevelChanged(const std::vector<DataValue>&, unsigned int) override {}

private:
    // Called on whichever thread delivers the completion, so the shared lists are touched only
    // under m_mutex. A good read of one value from server 0 with context 7 becomes "read 7 0 1 at
    // 0".
    void note(const char* what, void* context, tagEnumStatusCode status, size_t count, unsigned int index) {
        const std::string text = std::string(what) + " " + std::to_string(reinterpret_cast<size_t>(context)) + " " +
                                 std::to_string(static_cast<unsigned int>(status)) + " " + std::to_string(count) +
                                 " at " + std::to_string(index);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_heard.push_back(text);
        // Taken inside the callback, so it names the delivering thread. It is pushed under the
        // same lock as the text, which keeps the order of both lists equal.
        m_threads.push_back(ThreadId());
        m_changed.notify_all();
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_heard;
    std::vector<unsigned long> m_threads;
};

// Passing false to the base constructor gives an object without a core session, which the tests
// use to reach the checks made before any core object is needed.
class BareRedundant : public RedundantSession {
public:
    BareRedundant() : RedundantSession(false) {}
};

// Builds the read whose answer identifies the server: the script stores the server's number as the
// value of this node, and ServerOf takes it out again.
ReadValueId WhoAmI() {
    ReadValueId node;
    NodeId id(0, kWhoAmI);
    node.setNodeId(&id);
    node.setAttributeId(static_cast<tagEnumAttributeId>(13));
    return node;
}

// The server a read answered from (its value), -1 for no value.
int ServerOf(const std::vector<DataValue>& values) {
    // Anything but exactly one value counts as no answer, which covers a vector emptied by a
    // refusal as well as one with stale entries left in it.
    if (values.size() != 1) return -1;
    // Reads the number straight from the underlying record. This relies on the script storing an
    // Int32; another type there would be misread through the int pointer.
    const DataValueStruct* record = static_cast<const DataValueStruct*>(values[0].getInternHandle());
    const int* number = static_cast<const int*>(record->m_value.getElements());
    return number != nullptr ? *number : -1;
}

// Sets up one session over two scripted servers but leaves it unconnected, because some tests
// check what is answered while there is no primary. Tests that need a primary call connect()
// first.
class RedundantServicesTest : public PelluxFixture::Loaded {
protected:
    // The order matters: the scripted stack and its read script are in place before the session
    // exists, so whatever the session sends reaches the script. A failed ASSERT ends the setup at
    // that point.
    void SetUp() override {
        load();
        ASSERT_EQ(globals_client_advise(), 0u);
        m_stack = new FakeClientStack();
        m_scope.install(m_stack.get());
        m_stack->readValue = [](const std::string& url, unsigned int node, DataValueStruct& value) {
            // Only two servers are configured, so an address other than Url(0) can only be server
            // 1.
            const int server = url == Url(0) ? 0 : 1;
            // The two servers answer this node differently, 200 against 100, and the higher value
            // decides the primary. Swapping the numbers would break connect(), which expects index
            // 0, and the cases that build on it.
            if (node == 2267) {
                value.m_value.setUInt8(server == 0 ? 200 : 100);  // server 0 becomes primary
                return true;
            }
            // Nodes other than these two have no scripted value.
            if (node != kWhoAmI) return false;
            value.m_value.setInt32(server);
            return true;
        };
        m_session = new Recording();
        // A core session must exist here, otherwise the tests would see the BadInternalError of a
        // bare object instead of the index checks.
        ASSERT_NE(m_session->getCoreHandle(), nullptr);
        // The order of the addresses defines the indexes used throughout: Url(0) is server 0 and
        // Url(1) is server 1. Each address has its own entry in the second list, here an empty
        // ByteString.
        ASSERT_EQ(m_session->setServerInformation({Url(0), Url(1)}, {ByteString(), ByteString()}), cGood);
        // Hot: every server connected and serving.
        ASSERT_EQ(m_session->setRedundancyMode(static_cast<tagEnumRedundancySupport>(3)), cGood);
        m_app = Application::instance();
        ASSERT_EQ(m_app->addRedundantSession(m_session), cGood);
    }
    // Undoes SetUp in an order that keeps every object alive while something may still use it: the
    // session is disconnected and unregistered first, the threads are joined next, and the
    // references are dropped last.
    void TearDown() override {
        (void)m_session->disconnect();
        (void)m_app->removeRedundantSession(m_session);
        // Joined while m_session still holds the Recording, since completions run on other threads
        // and write to its members.
        m_stack->joinThreads();
        m_session = nullptr;
        m_app = nullptr;
        // The scope was given a raw pointer to the stack, so it is restored before m_stack lets go
        // of the object.
        m_scope.restore();
        m_stack = nullptr;
        ClearClientTables();
        PelluxFixture::Loaded::TearDown();
    }
    // Connecting makes server 0 the primary through the scripted 200 against 100. The check
    // matters because later cases expect the default index to mean server 0.
    void connect() {
        ASSERT_EQ(m_session->connect(false), cGood);
        ASSERT_EQ(m_session->getPrimaryServerIndex(), 0u);
    }
    // Counts the service calls logged since the stack was made. Tests compare the count before and
    // after a request, so calls made earlier do not disturb the result.
    size_t sent() { return m_stack->serviceCalls().size(); }

    ScriptedStackScope m_scope;
    KwCmnPointer<FakeClientStack> m_stack;
    ObjectPointer<Application> m_app;
    ObjectPointer<Recording> m_session;
};

// The short and the long read by index: which server answered, or the refusal with nothing sent.
TEST_F(RedundantServicesTest, ReadsGoToTheServerTheIndexNames) {
    // Starts with one element so that the empty check below proves the refusal cleared it.
    std::vector<DataValue> values(1);
    EXPECT_EQ(m_session->read(cBoth, {WhoAmI()}, 0, values), cInvalidState) << "no primary before the first connect";
    EXPECT_TRUE(values.empty());
    connect();
    // A server of -1 marks a refusal, for which neither a value nor a sent call is expected. Index
    // 2 is the first one past the two servers, and kPrimary expects 0 because connect() made
    // server 0 the primary.
    struct Case {
        unsigned int index;
        tagEnumStatusCode status;
        int server;
    } cases[] = {
        {0, cGood, 0},  {1, cGood, 1}, {kPrimary, cGood, 0}, {2, cInvalidArgument, -1}, {kNone, cInvalidArgument, -1},
    };
    for (const Case& c : cases) {
        // Both overloads run through the same cases, so a difference in how they resolve the index
        // shows up under the form's name.
        for (bool isLong : {false, true}) {
            const size_t before = sent();
            // Two stale values go in and a good read must leave one. Had the result been appended,
            // the size would be 3 and ServerOf would answer -1.
            values.assign(2, DataValue());
            tagEnumStatusCode status;
            if (isLong) {
                ObjectPointer<StringTable> table;
                DiagnosticInfo info;
                std::vector<DiagnosticInfo> infos(1);
                status = m_session->read(7, cBoth, {WhoAmI()}, 0, table, info, values, infos, c.index);
                EXPECT_NE(table.get(), nullptr) << "a new table also on a refusal";
            } else {
                status = m_session->read(cBoth, {WhoAmI()}, 0, values, c.index);
            }
            EXPECT_EQ(status, c.status) << c.index << (isLong ? " long" : " short");
            EXPECT_EQ(ServerOf(values), c.server) << c.index << (isLong ? " long" : " short");
            // The sign of the expected server selects the count: exactly one call for a good
            // index, none for a refused one.
            EXPECT_EQ(sent() - before, c.server < 0 ? 0u : 1u) << c.index;
        }
    }
    // The primary moved: the default index follows it.
    ASSERT_EQ(m_session->switchoverAsync(reinterpret_cast<void*>(3), 1), cGood);
    // The switchover is asynchronous, so its completion must be heard before the next read relies
    // on the new primary. The text holds context 3, status 0, two connection flags and primary 1.
    EXPECT_EQ(m_session->waitFor(1), (std::vector<std::string>{"switchover 3 0 2 at 1"}));
    // No index is passed, so the default applies. The same call would have gone to server 0 before
    // the switchover.
    ASSERT_EQ(m_session->read(cBoth, {WhoAmI()}, 0, values), cGood);
    EXPECT_EQ(ServerOf(values), 1);
}

// The other services: one call each to server 1, to index 2 and to no server.
TEST_F(RedundantServicesTest, EveryServiceResolvesItsIndexBeforeSending) {
    connect();
    using Call = std::function<tagEnumStatusCode(RedundantSession&, unsigned int index, size_t& out)>;
    // Wraps each service in one signature so a single loop can drive them all. The out argument
    // receives the size of the result vector after the call, or a fixed number where a service has
    // none.
    struct Service {
        const char* name;
        Call call;
    } services[] = {
        {"write",
         [](RedundantSession& s, unsigned int i, size_t& out) {
             // One stale result against two requested writes makes the three outcomes distinct: 2
             // after an answer, 0 after a refusal, 1 if the vector was left alone. The lambdas
             // below with a vector do the same.
             std::vector<tagEnumStatusCode> results(1);
             const tagEnumStatusCode status = s.write(std::vector<WriteValue>(2), results, i);
             out = results.size();
             return status;
         }},
        {"browse",
         [](RedundantSession& s, unsigned int i, size_t& out) {
             std::vector<BrowseResult> results(1);
             const tagEnumStatusCode status = s.browse(nullptr, std::vector<BrowseDescription>(2), 0, results, i);
             out = results.size();
             return status;
         }},
        {"callMethods",
         [](RedundantSession& s, unsigned int i, size_t& out) {
             std::vector<CallMethodResult> results(1);
             const tagEnumStatusCode status = s.callMethods(std::vector<CallMethodRequest>(2), results, i);
             out = results.size();
             return status;
         }},
        {"registerNodes",
         [](RedundantSession& s, unsigned int i, size_t& out) {
             std::vector<NodeId> registered(1);
             const tagEnumStatusCode status = s.registerNodes({NodeId(1, 5u), NodeId(1, 6u)}, registered, i);
             out = registered.size();
             return status;
         }},
        {"cancelTransaction",
         [](RedundantSession& s, unsigned int i, size_t& out) {
             unsigned int cancelled = 0;
             const tagEnumStatusCode status = s.cancelTransaction(9, &cancelled, i);
             // Matches the count the loop expects after success. The refusal branch skips this
             // service by name, since there is no vector to be emptied.
             out = 2;  // no vector
             return status;
         }},
    };
    struct Index {
        unsigned int index;
        tagEnumStatusCode status;
    } indexes[] = {{1, cGood}, {2, cInvalidArgument}, {kNone, cInvalidArgument}};
    for (const Service& service : services) {
        for (const Index& c : indexes) {
            const size_t before = sent();
            // A value no lambda produces, so a lambda that forgot to set it would fail both count
            // checks.
            size_t out = 99;
            const tagEnumStatusCode status = service.call(*m_session, c.index, out);
            if (c.status == cGood) {
                // Only the severity is tested, so a status that is not exactly good but also not
                // bad passes.
                EXPECT_FALSE(OpcUa_IsBad(status)) << service.name;
                EXPECT_EQ(sent() - before, 1u) << service.name;
                EXPECT_EQ(out, 2u) << service.name;
            } else {
                EXPECT_EQ(status, c.status) << service.name << " " << c.index;
                EXPECT_EQ(sent(), before) << service.name << " " << c.index << ": nothing sent";
                // The conversion to std::string compares the characters; comparing the two const
                // char pointers would compare addresses.
                if (std::string(service.name) != "cancelTransaction") {
                    EXPECT_EQ(out, 0u) << service.name;
                }
            }
        }
    }
}

/* Asynchronous forms: the completion carries the index of the server that
 * answered, the primary's at call time also after a switchover, on that
 * server's thread; a refused start never completes. */
TEST_F(RedundantServicesTest, CompletionsCarryTheAnsweringServer) {
    // The context is only a number in pointer form. It is never dereferenced, and note() prints it
    // back as 7.
    void* const seven = reinterpret_cast<void*>(7);
    // Without a connection there is no primary to resolve kPrimary to, which is a wrong state and
    // not a wrong argument.
    EXPECT_EQ(m_session->readAsync(seven, cBoth, {WhoAmI()}, 0, 7, kPrimary), cInvalidState);
    connect();
    EXPECT_EQ(m_session->readAsync(seven, cBoth, {WhoAmI()}, 0, 7, 2), cInvalidArgument);
    // Index 0 is valid here, so the refusal comes from the request handle alone. kPrimary is used
    // merely for its value 0xFFFFFFFF.
    EXPECT_EQ(m_session->readAsync(seven, cBoth, {WhoAmI()}, 0, kPrimary, 0), cInvalidArgument)
        << "the handle of the servers' own level reads";
    ASSERT_EQ(m_session->readAsync(seven, cBoth, {WhoAmI()}, 0, 7), cGood);
    EXPECT_EQ(m_session->waitFor(1), (std::vector<std::string>{"read 7 0 1 at 0"}));

    ViewDescription view;
    ASSERT_EQ(m_session->browseAsync(reinterpret_cast<void*>(11), &view, {BrowseDescription()}, 0, 3, 0), cGood);
    ASSERT_EQ(m_session->browseAsync(reinterpret_cast<void*>(12), &view, {BrowseDescription()}, 0, 4, 1), cGood);
    std::vector<std::string> browsed = m_session->waitFor(2);
    // The two servers answer on threads of their own, so either browse may be heard first. Sorting
    // makes the comparison independent of that.
    std::sort(browsed.begin(), browsed.end());
    EXPECT_EQ(browsed, (std::vector<std::string>{"browse 11 0 1 at 0", "browse 12 0 1 at 1"}));

    ASSERT_EQ(m_session->switchoverAsync(nullptr, 1), cGood);
    EXPECT_EQ(m_session->waitFor(1), (std::vector<std::string>{"switchover 0 0 2 at 1"}));
    // Sent without an index after the switchover, so it must reach server 1. Two written values
    // give the count 2 in the completion.
    ASSERT_EQ(m_session->writeAsync(seven, std::vector<WriteValue>(2), 8), cGood);
    EXPECT_EQ(m_session->waitFor(1), (std::vector<std::string>{"write 7 0 2 at 1"}));

    // Server 0's read, the switchover and server 1's write: three threads, none of them the caller's.
    const std::vector<unsigned long> threads = m_session->threads();
    // One entry per completion: 0 is the read, 1 and 2 are the browses in either order, 3 is the
    // switchover and 4 the write. The browses are left out of the pairwise checks because their
    // order is not fixed.
    ASSERT_EQ(threads.size(), 5u);
    EXPECT_NE(threads[0], threads[3]);
    EXPECT_NE(threads[0], threads[4]);
    EXPECT_NE(threads[3], threads[4]);
    for (unsigned long thread : threads) EXPECT_NE(thread, ThreadId());
    // waitFor(0) returns at once with what is queued. An earlier stray completion would already
    // have upset one of the exact comparisons above.
    EXPECT_TRUE(m_session->waitFor(0).empty()) << "the refused starts never completed";
}

// A query without filter is refused in every form, with or without core session, before the index.
TEST_F(RedundantServicesTest, AQueryWithoutFilterIsRefusedInEveryForm) {
    ObjectPointer<RedundantSession> bare(new BareRedundant());
    ViewDescription view;
    // The cast gives both list elements one pointer type, without which the initializer list could
    // not be deduced. The first session has a core object but is not connected; the second has
    // none.
    for (RedundantSession* s : {static_cast<RedundantSession*>(m_session.get()), bare.get()}) {
        std::vector<QueryDataSet> sets(1);
        ByteString point;
        std::vector<ParsingResult> parsing(1);
        ContentFilterResult filterResult;
        // The null pointer after the empty list is the missing filter. The bare session gives the
        // same answer here, so the filter is checked before the core session is looked for.
        EXPECT_EQ(s->queryFirst(&view, {}, nullptr, 0, 0, sets, point, parsing, filterResult, 0), cInvalidArgument);
        EXPECT_TRUE(sets.empty());
        ObjectPointer<StringTable> table;
        DiagnosticInfo info;
        std::vector<DiagnosticInfo> infos;
        EXPECT_EQ(s->queryFirst(1, &view, {}, nullptr, 0, 0, table, info, sets, point, parsing, filterResult, infos, 2),
                  cInvalidArgument);
        // With a filter check placed later, kPrimary on an unconnected session would answer
        // cInvalidState, as readAsync does before connecting.
        EXPECT_EQ(s->queryFirstAsync(nullptr, &view, {}, nullptr, 0, 0, 1, kPrimary), cInvalidArgument);
    }
    // This test never connects, so the log must be empty altogether, not merely unchanged.
    EXPECT_TRUE(m_stack->serviceCalls().empty());
}

// An object without core session sends nothing: BadInternalError in every form, outputs empty.
TEST_F(RedundantServicesTest, WithoutCoreSessionEveryFormAnswersBadInternalError) {
    ObjectPointer<RedundantSession> bare(new BareRedundant());
    std::vector<DataValue> values(1);
    EXPECT_EQ(bare->read(cBoth, {WhoAmI()}, 0, values, 0), cInternal);
    EXPECT_TRUE(values.empty());
    // The default index is used and there is no primary either, yet the answer is cInternal: the
    // missing core session is noticed before the index is resolved.
    EXPECT_EQ(bare->readAsync(nullptr, cBoth, {WhoAmI()}, 0, 1), cInternal);
    std::vector<tagEnumStatusCode> results(1);
    EXPECT_EQ(bare->write(std::vector<WriteValue>(1), results), cInternal);
    EXPECT_TRUE(results.empty());
    std::vector<ReferenceDescription> references(1);
    BrowseDescription node;
    ViewDescription view;
    EXPECT_EQ(bare->browseNode(nullptr, &node, references, 1), cInternal);
    EXPECT_TRUE(references.empty());
    EXPECT_EQ(bare->browseAsync(nullptr, &view, {BrowseDescription()}, 0, 1), cInternal);
    unsigned int cancelled = 5;
    EXPECT_EQ(bare->cancelTransaction(1, &cancelled), cInternal);
    EXPECT_TRUE(m_stack->serviceCalls().empty());
}

/* A subscription and an item of the connected session (primary 0), never
 * created on a server: the per-server values resolve the index first
 * (refusals leave the value), then answer for the server named. */
TEST_F(RedundantServicesTest, SubscriptionValuesOfOneServerResolveTheIndex) {
    // The item joins the subscription and the subscription joins the session before connecting,
    // yet neither is created on a server. Per-server questions can thus be answered while both
    // still count as not connected.
    ObjectPointer<Client::RedundantSubscription> subscription = Client::RedundantSubscription::create();
    ObjectPointer<Client::RedundantMonitoredItem> item = Client::RedundantMonitoredItem::create();
    ASSERT_EQ(subscription->addMonitoredItem(item), cGood);
    ASSERT_EQ(m_session->addSubscription(subscription), cGood);
    connect();
    EXPECT_EQ(subscription->getPrimaryServerIndex(), 0u);
    EXPECT_EQ(item->getPrimaryServerIndex(), 0u);
    // The subscription and the item differ for kNone: the subscription calls it an invalid
    // argument, the item an invalid state. Index 2 is an invalid argument for both.
    struct Case {
        unsigned int index;
        tagEnumStatusCode subscription;
        tagEnumStatusCode item;
    } refused[] = {{2, cInvalidArgument, cInvalidArgument}, {kNone, cInvalidArgument, cInvalidState}};
    for (const Case& c : refused) {
        unsigned int id = 99;
        EXPECT_EQ(subscription->getId(&id, c.index), c.subscription) << c.index;
        EXPECT_EQ(item->getId(id, c.index), c.item) << c.index;
        EXPECT_EQ(id, 99u) << c.index;
    }
    for (unsigned int index : {0u, 1u, kPrimary}) {
        // Preset to true so that the false seen afterwards must have been written by the call.
        // Unlike a refused index, a valid one does fill the out-argument.
        bool connected = true;
        EXPECT_FALSE(OpcUa_IsBad(subscription->isConnected(&connected, index))) << index;
        EXPECT_FALSE(connected) << index << ": created on no server";
        connected = true;
        EXPECT_FALSE(OpcUa_IsBad(item->isConnected(connected, index))) << index;
        EXPECT_FALSE(connected) << index;
    }
    EXPECT_FALSE(subscription->isConnected());
    EXPECT_EQ(subscription->conditionRefresh(2), cInvalidArgument) << "the index of the id is refused";
    // The primary moved: so did the subscription's and the item's.
    ASSERT_EQ(m_session->switchoverAsync(nullptr, 1), cGood);
    // Waits for the switchover to finish, because the primary indexes read next are expected to
    // have changed already.
    EXPECT_EQ(m_session->waitFor(1), (std::vector<std::string>{"switchover 0 0 2 at 1"}));
    EXPECT_EQ(subscription->getPrimaryServerIndex(), 1u);
    EXPECT_EQ(item->getPrimaryServerIndex(), 1u);
    // Taken out while the session is still connected, before TearDown disconnects it.
    EXPECT_EQ(m_session->removeSubscription(subscription), cGood);
}

}  // namespace
}  // namespace redundantsession_services_test
