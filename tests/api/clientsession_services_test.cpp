/* The client session's services in their three forms over a scripted stack:
 * what crosses to the core (counts, the handle, the diagnostics), what comes
 * back into the output vectors on Good, Bad and per-item failures, the null
 * arguments refused without a request, and the completions of the
 * asynchronous forms. Runs under ASan/LSan: every record handed out is
 * taken over or released exactly once. */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "api/client/session.h"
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
#include "api/values/historyreaddataresult.h"
#include "api/values/historyreadeventresult.h"
#include "api/values/historyreadvalueid.h"
#include "api/values/nodetypedescription.h"
#include "api/values/parsingresult.h"
#include "api/values/querydataset.h"
#include "api/values/readeventdetails.h"
#include "api/values/readprocesseddetails.h"
#include "api/values/readrawdetails.h"
#include "api/values/readvalueid.h"
#include "api/values/referencedescription.h"
#include "api/values/stringtable.h"
#include "api/values/viewdescription.h"
#include "api/values/writevalue.h"
#include "api/clientupcalls.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxCallbackTables.h"
#include "capi/QxClientSessionApi.h"
#include "core/application/fake_client_stack.h"
#include "core/client/qxclientsession.h"
#include "core/client/qxclientmonitoreditemapicallbackproxy.h"
#include "core/client/qxclientredundantmonitoreditemapicallbackproxy.h"
#include "core/client/qxclientredundantsessionapicallbackproxy.h"
#include "core/client/qxclientredundantsubscriptionapicallbackproxy.h"
#include "core/client/qxclientsessionapicallbackproxy.h"
#include "core/client/qxclientsubscriptionapicallbackproxy.h"
#include "qx_workitemprocessor.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "tests/api/client_tables.h"
#include "tests/capi/refusing_allocator.h"
#include "tests/api/pellux_fixture.h"

namespace clientsession_services_test {

namespace {

using namespace Velquin;
using Velquin::Client::Session;

// The stack's numeric codes are cast once to the API's enum here, so the checks below compare
// values of one type and a mismatch is reported between like values.
constexpr tagEnumStatusCode cGood = static_cast<tagEnumStatusCode>(OpcUa_Good);
constexpr tagEnumStatusCode cInvalidArgument = static_cast<tagEnumStatusCode>(OpcUa_BadInvalidArgument);
constexpr tagEnumStatusCode cInternal = static_cast<tagEnumStatusCode>(OpcUa_BadInternalError);
constexpr tagEnumStatusCode cTimeout = static_cast<tagEnumStatusCode>(OpcUa_BadTimeout);
constexpr tagEnumStatusCode cOutOfMemory = static_cast<tagEnumStatusCode>(OpcUa_BadOutOfMemory);
constexpr tagEnumStatusCode cNothingToDo = static_cast<tagEnumStatusCode>(OpcUa_BadNothingToDo);
const tagEnumTimestampsToReturn cBoth = static_cast<tagEnumTimestampsToReturn>(2);
// A read sent with this handle is accepted but must not reach onReadComplete; the asynchronous
// test sends one beside an ordinary read and expects a single "read" note.
constexpr unsigned int cOwnRead = 0xFFFFFFFFu;

// A session that notes its completions: "<service> <context> <status hex> <count>".
class Recording : public Session {
public:
    // The core session travels as an untyped pointer, so the caller must pass the address of its
    // ApiObject part, as SetUp does.
    explicit Recording(void* core) : Session(core) {}
    // Blocks until at least n completions are noted or 20 seconds have passed, then answers a copy
    // of what is there. A completion that never comes therefore ends in a failed comparison and
    // not in a hang.
    std::vector<std::string> waitFor(size_t n) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate is tested under the lock before the first sleep, so completions that
        // arrived ahead of the call are counted and no wake-up is lost. The lock is held again on
        // return, which covers the copy.
        m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_heard.size() >= n; });
        return m_heard;
    }
    std::vector<std::string> heard() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_heard;
    }
    // The overrides keep just the size of the vector, never its elements, so nothing owned by the
    // completion outlives the up-call.
    void onReadComplete(void* c, tagEnumStatusCode s, std::vector<DataValue>& v) override { note("read", c, s, v.size()); }
    void onWriteComplete(void* c, tagEnumStatusCode s, std::vector<tagEnumStatusCode>& r) override {
        note("write", c, s, r.size());
    }
    void onHistoryReadRawComplete(void* c, tagEnumStatusCode s, std::vector<HistoryReadDataResult>& r) override {
        note("raw", c, s, r.size());
    }
    void onHistoryReadProcessedComplete(void* c, tagEnumStatusCode s, std::vector<HistoryReadDataResult>& r) override {
        note("processed", c, s, r.size());
    }
    void onHistoryReadEventComplete(void* c, tagEnumStatusCode s, std::vector<HistoryReadEventResult>& r) override {
        note("event", c, s, r.size());
    }
    void onBrowseComplete(void* c, tagEnumStatusCode s, const std::vector<BrowseResult>& r) override {
        note("browse", c, s, r.size());
    }
    void onCallMethodsComplete(void* c, tagEnumStatusCode s, std::vector<CallMethodResult>& r) override {
        note("call", c, s, r.size());
    }

private:
    // Turns one completion into a line that compares as text: context 5, status Good and two
    // results of a write give "write 5 00000000 2". The context is printed as a number and not
    // dereferenced, so a test may pass a small integer in its place.
    void note(const char* what, void* context, tagEnumStatusCode status, size_t count) {
        char text[96];
        snprintf(text, sizeof(text), "%s %zu %08X %zu", what, reinterpret_cast<size_t>(context),
                 static_cast<unsigned int>(status), count);
        // Completions arrive on another thread than the test's, so the list is changed under the
        // mutex that waitFor and heard take. Formatting is done before, on the local buffer.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_heard.push_back(text);
        m_changed.notify_all();
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_heard;
};

// Joins a real core session to a scripted stack: a test sets an answer, calls the API session and
// reads back both the outputs and the requests the stack noted. The members depend on one another,
// so SetUp builds and TearDown dismantles them in a fixed order.
class SessionServicesTest : public PelluxFixture::Loaded {
protected:
    // The up-call tables are advised and the fake stack installed before the core session exists,
    // so from its first moment the session finds both its way down and its way up in place.
    void SetUp() override {
        load();
        ASSERT_EQ(globals_client_advise(), 0u);
        m_stack = new FakeClientStack();
        m_scope.install(m_stack.get());
        // A core session reporting through the up-calls on a work-item thread of its own; the twin holds it.
        m_processor.reset(new WorkItemProcessor());
        // The processor must be running before the session gets it, since completions are
        // delivered through it; without a started thread the asynchronous test would wait in vain.
        ASSERT_FALSE(QxStatusIsBad(m_processor->start()));
        QxClientSession* made = new QxClientSession(&s_QxClientSessionApiCallbacks, m_processor.get());
        // A void pointer forgets its type, so the address is converted to ApiObject* before it is
        // stored. core() casts back through the same type; storing the QxClientSession address
        // directly could be off if the ApiObject base does not lie at the start of the object.
        m_core = static_cast<ApiObject*>(made);
        m_session = new Recording(m_core);
        // No connect is run in these tests. The state is set by hand so that the session counts as
        // connected when the services are called.
        core()->setActualState(QxClientSession::SessionStateConnected);
    }
    // Takes the fixture down against the flow of completions: first the fake's threads are joined
    // so that no new answer starts, then the session goes, then the processor that delivered to
    // it, and last the stack.
    void TearDown() override {
        // Must come before m_session is dropped, because core() works on a raw address that the
        // session keeps alive.
        core()->setActualState(QxClientSession::SessionStateDisconnected);
        m_stack->joinThreads();
        // The core session was given the processor as a raw pointer, so the session is released
        // while the processor still exists.
        m_session = nullptr;
        // stop() asks and wait() gives the thread a bounded time to end; the object is deleted
        // after both.
        m_processor->stop();
        m_processor->wait(5000);
        m_processor.reset();
        // The scope was handed the fake as a raw pointer, so the previous stack is put back before
        // the last reference held here is dropped.
        m_scope.restore();
        m_stack = nullptr;
        // Later tests of this program must not reach these up-calls.
        ClearClientTables();
        // The base undoes load(), so it runs last, after the tables have been emptied through the
        // still loaded library.
        PelluxFixture::Loaded::TearDown();
    }
    // Reverses the conversion made in SetUp step by step: void* to ApiObject*, then down to
    // QxClientSession*. The result is borrowed and valid while m_session holds its core.
    QxClientSession* core() { return static_cast<QxClientSession*>(static_cast<ApiObject*>(m_core)); }
    // Scripts the answer for one request name. It stays in force until the same name is scripted
    // again, so a test that changes from Good to Bad calls this anew. With results left at -1 the
    // tests expect one result per item sent; a value given here is the count itself, as the 2 of
    // Cancel shows.
    void answer(const char* service, tagEnumStatusCode status, int results = -1) {
        FakeClientStack::ServiceAnswer a;
        a.status = status;
        a.results = results;
        a.diagnostics = 1;
        m_stack->serviceAnswers[service] = a;
    }
    // The services the stack saw: "<name> count=<n> handle=<h> diagnostics=<mask>".
    std::vector<std::string> calls() {
        // The list grows over the whole test and is never reset, so callers look at back() or at
        // the total size. A long read of two items appears as "Read count=2 mask=7".
        std::vector<std::string> out;
        for (const FakeClientStack::ServiceCall& c : m_stack->serviceCalls())
            out.push_back(c.what + " count=" + std::to_string(c.count) + " mask=" + std::to_string(c.returnDiagnostics));
        return out;
    }

    ScriptedStackScope m_scope;
    KwCmnPointer<FakeClientStack> m_stack;
    std::unique_ptr<WorkItemProcessor> m_processor;
    // Borrowed address of the core session's ApiObject part; not to be used once TearDown has
    // cleared m_session.
    void* m_core = nullptr;
    ObjectPointer<Recording> m_session;
};


/* One service in its short or long form: two items in (or none), the
 * output vector filled beforehand with a stale element; answers the status
 * and the number of elements in the output. */
struct Form {
    // Name of the API method. It labels the failure trace and picks out registerNodes, which has
    // no per-item diagnostics.
    const char* service;
    const char* stack;  // the scripted stack's name of the request
    // The diagnostics count is written in the long form alone; a short call leaves the caller's
    // value as it was, so the test must not check it there.
    std::function<tagEnumStatusCode(Session&, bool isLong, size_t items, size_t& out, size_t& diagnostics)> call;
};

// Default-made elements are enough, since the tests check how many items cross and not what they
// hold. With n = 0 the vector is empty, which is the case of a request without items.
template <class T>
std::vector<T> Items(size_t n) {
    return std::vector<T>(n);
}

// The long form's extras; checks that the table is new and answers the per-item diagnostics' count.
struct Long {
    // Starts with a real table, not a null pointer, so the destructor can tell a table that was
    // replaced from one that was left alone.
    ObjectPointer<StringTable> table = StringTable::create();
    StringTable* before = nullptr;
    DiagnosticInfo info;
    // One stale element, so that a count of 0 after the call proves the vector was emptied.
    std::vector<DiagnosticInfo> infos{DiagnosticInfo()};
    Long() { before = table.get(); }
    // The check sits in the destructor so that it runs for each long call when its block closes,
    // whatever the status was. EXPECT is used because the fatal ASSERT forms cannot be used in a
    // destructor.
    ~Long() { EXPECT_TRUE(table.get() != nullptr && table.get() != before) << "a new table"; }
};

// One row per service, so that a single test drives them all through the same steps. Each lambda
// primes its outputs with stale elements, calls the short or the long form and reports the sizes
// left behind. A new service needs a row here with the stack's request name beside it.
std::vector<Form> Forms() {
    return {
        {"read", "Read",
         [](Session& s, bool isLong, size_t n, size_t& out, size_t& d) {
             // The stale element makes the empty cases meaningful: with no items or a Bad status
             // the size must fall from 1 to 0, and with two items it must be 2, not 3.
             std::vector<DataValue> results(1);
             tagEnumStatusCode status;
             if (isLong) {
                 // Declared in the inner block so that its table check runs before the lambda
                 // returns, while the form's trace is still set.
                 Long l;
                 // The leading 7 is the diagnostics mask. It is chosen to be recognisable and must
                 // come back in the stack's record as "mask=7", while the short form yields
                 // "mask=0".
                 status = s.read(7, cBoth, Items<ReadValueId>(n), 0, l.table, l.info, results, l.infos);
                 d = l.infos.size();
             } else {
                 status = s.read(cBoth, Items<ReadValueId>(n), 0, results);
             }
             out = results.size();
             return status;
         }},
        {"write", "Write",
         [](Session& s, bool isLong, size_t n, size_t& out, size_t& d) {
             std::vector<tagEnumStatusCode> results(1);
             tagEnumStatusCode status;
             if (isLong) {
                 Long l;
                 status = s.write(7, Items<WriteValue>(n), l.table, l.info, results, l.infos);
                 d = l.infos.size();
             } else {
                 status = s.write(Items<WriteValue>(n), results);
             }
             out = results.size();
             return status;
         }},
        {"historyReadRaw", "HistoryRead",
         [](Session& s, bool isLong, size_t n, size_t& out, size_t& d) {
             std::vector<HistoryReadDataResult> results(1);
             // The details object must exist even though its content is left at the defaults,
             // because a null pointer is refused before anything is sent.
             ReadRawDetails details;
             tagEnumStatusCode status;
             if (isLong) {
                 Long l;
                 status = s.historyReadRaw(7, cBoth, false, Items<HistoryReadValueId>(n), &details, l.table, l.info,
                                           results, l.infos);
                 d = l.infos.size();
             } else {
                 status = s.historyReadRaw(cBoth, false, Items<HistoryReadValueId>(n), &details, results);
             }
             out = results.size();
             return status;
         }},
        {"historyReadProcessed", "HistoryRead",
         [](Session& s, bool isLong, size_t n, size_t& out, size_t& d) {
             // All three history services go out under the request name "HistoryRead", so the
             // stack's record cannot tell them apart; what differs here is the details type passed
             // in.
             std::vector<HistoryReadDataResult> results(1);
             ReadProcessedDetails details;
             tagEnumStatusCode status;
             if (isLong) {
                 Long l;
                 status = s.historyReadProcessed(7, cBoth, false, Items<HistoryReadValueId>(n), &details, l.table,
                                                 l.info, results, l.infos);
                 d = l.infos.size();
             } else {
                 status = s.historyReadProcessed(cBoth, false, Items<HistoryReadValueId>(n), &details, results);
             }
             out = results.size();
             return status;
         }},
        {"historyReadEvent", "HistoryRead",
         [](Session& s, bool isLong, size_t n, size_t& out, size_t& d) {
             // Events come back in a result type of their own, unlike the raw and processed forms,
             // which share HistoryReadDataResult.
             std::vector<HistoryReadEventResult> results(1);
             ReadEventDetails details;
             tagEnumStatusCode status;
             if (isLong) {
                 Long l;
                 status = s.historyReadEvent(7, cBoth, false, Items<HistoryReadValueId>(n), &details, l.table, l.info,
                                             results, l.infos);
                 d = l.infos.size();
             } else {
                 status = s.historyReadEvent(cBoth, false, Items<HistoryReadValueId>(n), &details, results);
             }
             out = results.size();
             return status;
         }},
        {"queryFirst", "QueryFirst",
         [](Session& s, bool isLong, size_t n, size_t& out, size_t& d) {
             // The query has several outputs. The number of data sets is reported as the form's
             // count, while the others are checked inside the lambda.
             std::vector<QueryDataSet> sets(1);
             std::vector<ParsingResult> parsing(1);
             // Holds text beforehand, so a size of 0 afterwards shows that the call replaced it
             // and did not merely leave it empty.
             ByteString point(std::string("stale"));
             ContentFilterResult filterResult;
             ViewDescription view;
             ContentFilter filter;
             tagEnumStatusCode status;
             if (isLong) {
                 Long l;
                 status = s.queryFirst(7, &view, Items<NodeTypeDescription>(n), &filter, 0, 0, l.table, l.info, sets,
                                       point, parsing, filterResult, l.infos);
                 d = l.infos.size();
             } else {
                 status = s.queryFirst(&view, Items<NodeTypeDescription>(n), &filter, 0, 0, sets, point, parsing,
                                       filterResult);
             }
             EXPECT_EQ(point.getSize(), 0u) << "the point is assigned after every call";
             // The stale parsing result must be gone on Good as well as on Bad, as these two
             // checks run in both cases.
             EXPECT_TRUE(parsing.empty());
             out = sets.size();
             return status;
         }},
        {"browse", "Browse",
         [](Session& s, bool isLong, size_t n, size_t& out, size_t& d) {
             std::vector<BrowseResult> results(1);
             tagEnumStatusCode status;
             if (isLong) {
                 Long l;
                 // The view may be null here, unlike in queryFirst and browseAsync, which refuse
                 // it.
                 status = s.browse(7, nullptr, Items<BrowseDescription>(n), 10, l.table, l.info, results, l.infos);
                 d = l.infos.size();
             } else {
                 status = s.browse(nullptr, Items<BrowseDescription>(n), 10, results);
             }
             out = results.size();
             return status;
         }},
        {"browseNext", "BrowseNext",
         [](Session& s, bool isLong, size_t n, size_t& out, size_t& d) {
             std::vector<BrowseResult> results(1);
             // The items are n copies of one continuation point; the count that crosses to the
             // stack is the number of points.
             std::vector<ByteString> points(n, ByteString(std::string("point")));
             tagEnumStatusCode status;
             if (isLong) {
                 Long l;
                 status = s.browseNext(7, points, false, l.table, l.info, results, l.infos);
                 d = l.infos.size();
             } else {
                 status = s.browseNext(points, false, results);
             }
             out = results.size();
             return status;
         }},
        {"callMethods", "Call",
         [](Session& s, bool isLong, size_t n, size_t& out, size_t& d) {
             std::vector<CallMethodResult> results(1);
             tagEnumStatusCode status;
             if (isLong) {
                 Long l;
                 status = s.callMethods(7, Items<CallMethodRequest>(n), l.table, l.info, results, l.infos);
                 d = l.infos.size();
             } else {
                 status = s.callMethods(Items<CallMethodRequest>(n), results);
             }
             // Odd items fail on their own (the scripted server's BadTypeMismatch); the call does not.
             for (size_t i = 0; i < results.size(); ++i) {
                 EXPECT_EQ(static_cast<unsigned int>(results[i].getStatusCode()), i % 2 ? 0x80740000u : 0u);
                 // The output argument is expected for the failed items too, so a failing item
                 // must not lose the rest of its result.
                 EXPECT_EQ(results[i].getOutputArguments().size(), 1u);
             }
             out = results.size();
             return status;
         }},
        {"registerNodes", "RegisterNodes",
         [](Session& s, bool isLong, size_t n, size_t& out, size_t& d) {
             std::vector<NodeId> registered(1);
             tagEnumStatusCode status;
             if (isLong) {
                 Long l;
                 status = s.registerNodes(7, Items<NodeId>(n), l.table, l.info, registered);
                 // This service's long form has no per-item diagnostics vector, so a fixed 0 is
                 // reported and the test leaves it out of its diagnostics checks.
                 d = 0;
             } else {
                 status = s.registerNodes(Items<NodeId>(n), registered);
             }
             // The scripted server numbers the registered nodes from 1000, so two nodes come back
             // as 1000 and 1001. Checking against the index shows that the order is kept.
             for (size_t i = 0; i < registered.size(); ++i) {
                 unsigned int id = 0;
                 EXPECT_EQ(registered[i].getNumericIdentifier(&id), cGood);
                 EXPECT_EQ(id, 1000u + i);
             }
             out = registered.size();
             return status;
         }},
    };
}

// Good: one result per item; Bad: the outputs empty; no items: a count of 0 reaches the core.
TEST_F(SessionServicesTest, EachFormFillsItsOutputsOnGoodAndEmptiesThemOnBad) {
    for (const Form& form : Forms()) {
        for (bool isLong : {false, true}) {
            SCOPED_TRACE(std::string(form.service) + (isLong ? " long" : " short"));
            // Two items come first, then none. The empty request must still be sent and answer
            // Good, not be cut short on the way.
            for (size_t items : {size_t(2), size_t(0)}) {
                // Set anew on each pass, because the preceding form may have left a timeout under
                // the same name, as the three history services do.
                answer(form.stack, cGood);
                // 99 is a count that no case here produces, so a lambda that failed to write its
                // output would be noticed.
                size_t out = 99, diagnostics = 99;
                EXPECT_EQ(form.call(*m_session, isLong, items, out, diagnostics), cGood);
                EXPECT_EQ(out, items);
                // The scripted server gives one diagnostic record per answer (Write none).
                if (isLong && std::string(form.service) != "registerNodes") {
                    EXPECT_EQ(diagnostics, std::string(form.stack) == "Write" ? 0u : 1u);
                }
                // Fatal on purpose: back() on an empty vector in the next step would be undefined.
                ASSERT_FALSE(calls().empty());
                // Only the latest request is compared, as earlier forms have left theirs in the
                // list. For a long browse without items the text is "Browse count=0 mask=7".
                EXPECT_EQ(calls().back(), std::string(form.stack) + " count=" + std::to_string(items) +
                                              " mask=" + (isLong ? "7" : "0"));
            }
            // The Bad case uses two items, so an empty output can only be due to the status and
            // not to an empty request.
            answer(form.stack, cTimeout);
            size_t out = 99, diagnostics = 99;
            EXPECT_EQ(form.call(*m_session, isLong, 2, out, diagnostics), cTimeout);
            EXPECT_EQ(out, 0u) << "emptied";
            if (isLong && std::string(form.service) != "registerNodes") {
                EXPECT_EQ(diagnostics, 0u);
            }
        }
    }
}

TEST_F(SessionServicesTest, QueryNextUnregisterAndCancelPassTheirArguments) {
    // Three stale sets against one in the answer: a size of 1 afterwards shows that the vector is
    // replaced, not appended to or partly overwritten.
    std::vector<QueryDataSet> sets(3);
    ByteString revised(std::string("stale"));
    answer("QueryNext", cGood);
    EXPECT_EQ(m_session->queryNext(false, ByteString(std::string("cp")), sets, revised), cGood);
    EXPECT_EQ(sets.size(), 1u);
    EXPECT_EQ(revised.getSize(), 0u);
    answer("UnregisterNodes", cGood);
    EXPECT_EQ(m_session->unregisterNodes(Items<NodeId>(3)), cGood);
    // The 2 given here is the number of cancelled requests the server reports, and it must arrive
    // through the output pointer.
    answer("Cancel", cGood, 2);
    unsigned int cancelled = 0;
    EXPECT_EQ(m_session->cancelTransaction(42, &cancelled), cGood);
    EXPECT_EQ(cancelled, 2u);
    EXPECT_EQ(calls(), (std::vector<std::string>{"QueryNext count=1 mask=0", "UnregisterNodes count=3 mask=0",
                                                 "Cancel count=0 mask=0"}));
    // A zero handle and a null output are tried one at a time with the other argument valid, so
    // each refusal is shown on its own.
    EXPECT_EQ(m_session->cancelTransaction(0, &cancelled), cInvalidArgument);
    EXPECT_EQ(m_session->cancelTransaction(42, nullptr), cInvalidArgument);
    EXPECT_EQ(calls().size(), 3u) << "no request for a refused cancel";
}

/* Missing required arguments are refused in every form before anything is
 * sent: the history details (which the core would otherwise read through a
 * null pointer), the query's view and filter, browseAsync's view and
 * callMethod's status. */
TEST_F(SessionServicesTest, NullArgumentsAreRefusedWithoutARequest) {
    // Filled beforehand, so that the check after the first call proves a refusal empties the
    // output too.
    std::vector<HistoryReadDataResult> data(1);
    std::vector<HistoryReadEventResult> events(1);
    std::vector<DiagnosticInfo> infos;
    DiagnosticInfo info;
    // Null at the start, unlike the table in Long, so the check below shows that a refused long
    // call still creates one.
    ObjectPointer<StringTable> table;
    // One node is passed, so that the null details are the sole reason for the refusal and not an
    // empty item list.
    const std::vector<HistoryReadValueId> nodes = Items<HistoryReadValueId>(1);
    EXPECT_EQ(m_session->historyReadRaw(cBoth, false, nodes, nullptr, data), cInvalidArgument);
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(m_session->historyReadRaw(1, cBoth, false, nodes, nullptr, table, info, data, infos), cInvalidArgument);
    EXPECT_NE(table.get(), nullptr) << "the long form's table is set also when it refuses";
    EXPECT_EQ(m_session->historyReadRawAsync(nullptr, cBoth, false, nodes, nullptr, 1), cInvalidArgument);
    EXPECT_EQ(m_session->historyReadProcessed(cBoth, false, nodes, nullptr, data), cInvalidArgument);
    EXPECT_EQ(m_session->historyReadProcessed(1, cBoth, false, nodes, nullptr, table, info, data, infos),
              cInvalidArgument);
    EXPECT_EQ(m_session->historyReadProcessedAsync(nullptr, cBoth, false, nodes, nullptr, 1), cInvalidArgument);
    EXPECT_EQ(m_session->historyReadEvent(cBoth, false, nodes, nullptr, events), cInvalidArgument);
    EXPECT_EQ(m_session->historyReadEvent(1, cBoth, false, nodes, nullptr, table, info, events, infos),
              cInvalidArgument);
    EXPECT_EQ(m_session->historyReadEventAsync(nullptr, cBoth, false, nodes, nullptr, 1), cInvalidArgument);

    ViewDescription view;
    ContentFilter filter;
    std::vector<QueryDataSet> sets;
    std::vector<ParsingResult> parsing;
    ByteString point;
    ContentFilterResult filterResult;
    const std::vector<NodeTypeDescription> types = Items<NodeTypeDescription>(1);
    // The filter is null here and the view in the next call, each with the other one present, so
    // neither check can hide behind the other.
    EXPECT_EQ(m_session->queryFirst(&view, types, nullptr, 0, 0, sets, point, parsing, filterResult),
              cInvalidArgument);
    EXPECT_EQ(m_session->queryFirst(nullptr, types, &filter, 0, 0, sets, point, parsing, filterResult),
              cInvalidArgument);
    EXPECT_EQ(m_session->queryFirst(1, &view, types, nullptr, 0, 0, table, info, sets, point, parsing, filterResult,
                                    infos),
              cInvalidArgument);
    EXPECT_EQ(m_session->queryFirstAsync(nullptr, &view, types, nullptr, 0, 0, 1), cInvalidArgument);
    EXPECT_EQ(m_session->queryFirstAsync(nullptr, nullptr, types, &filter, 0, 0, 1), cInvalidArgument);
    // The asynchronous browse needs its view, though the synchronous one accepts null and is sent.
    EXPECT_EQ(m_session->browseAsync(nullptr, nullptr, Items<BrowseDescription>(1), 0, 1), cInvalidArgument);

    NodeId object(0, 2253u), method(0, 11492u);
    std::vector<Value> outputs(2);
    std::vector<tagEnumStatusCode> inputResults(2);
    // Object and method are valid and just the pointer for the method's status is null. Both
    // output vectors must still be emptied, as they are on any other failure.
    EXPECT_EQ(m_session->callMethod(&object, &method, std::vector<Value>(1), outputs, inputResults, nullptr),
              cInvalidArgument);
    EXPECT_TRUE(outputs.empty());
    EXPECT_TRUE(inputResults.empty());
    // The streamed front() is evaluated only when the check fails, that is when there is a first
    // call to show, so it is not reached on an empty list.
    EXPECT_TRUE(calls().empty()) << calls().front();
}

// A browse without view is a browse, not a refusal.
TEST_F(SessionServicesTest, ABrowseWithoutViewIsSent) {
    std::vector<BrowseResult> results;
    answer("Browse", cGood);
    EXPECT_EQ(m_session->browse(nullptr, Items<BrowseDescription>(2), 0, results), cGood);
    // The vector began empty, so two elements show that the request went to the stack and was
    // answered.
    EXPECT_EQ(results.size(), 2u);
}

TEST_F(SessionServicesTest, TranslatePathsOfTextNeedAStartingNodeEach) {
    std::vector<BrowsePathResult> results(1);
    // Two paths against three starting nodes: the lists are paired by position, so unequal lengths
    // are refused and the stale result is removed.
    EXPECT_EQ(m_session->translateBrowsePathToNodeIds({"/a", "/b"}, {"i=84", "i=85", "i=86"}, results),
              cInvalidArgument);
    EXPECT_TRUE(results.empty());
    // Two empty lists do match in length, and so get a status of their own, BadNothingToDo, again
    // without a request.
    EXPECT_EQ(m_session->translateBrowsePathToNodeIds(std::vector<std::string>{}, std::vector<std::string>{}, results),
              cNothingToDo);
    EXPECT_TRUE(calls().empty());
}

TEST_F(SessionServicesTest, CallMethodTakesItsOutputsAndTheMethodStatus) {
    NodeId object(0, 2253u), method(0, 11492u);
    std::vector<Value> outputs(3);
    std::vector<tagEnumStatusCode> inputResults;
    // Primed with an error so that Good afterwards proves the method's status was written.
    tagEnumStatusCode callStatus = cInternal;
    answer("Call", cGood);
    EXPECT_EQ(m_session->callMethod(&object, &method, std::vector<Value>(1), outputs, inputResults, &callStatus),
              cGood);
    // Three stale values shrink to the single output argument of the answer.
    EXPECT_EQ(outputs.size(), 1u);
    EXPECT_EQ(inputResults.size(), 1u);
    EXPECT_EQ(callStatus, cGood);
    ObjectPointer<StringTable> table;
    DiagnosticInfo info, callInfo;
    std::vector<DiagnosticInfo> infos;
    // The long form reuses the filled vectors; a size that stays at 1 shows that they are replaced
    // and not added to.
    EXPECT_EQ(m_session->callMethod(3, &object, &method, std::vector<Value>(1), table, info, outputs, inputResults,
                                    infos, callInfo, &callStatus),
              cGood);
    EXPECT_EQ(outputs.size(), 1u);
    EXPECT_NE(table.get(), nullptr);
    answer("Call", cTimeout);
    // The call as a whole fails here, so no method result exists to fill from and both vectors
    // must end empty.
    EXPECT_EQ(m_session->callMethod(&object, &method, std::vector<Value>(1), outputs, inputResults, &callStatus),
              cTimeout);
    EXPECT_TRUE(outputs.empty());
    EXPECT_TRUE(inputResults.empty());
}

// Each asynchronous form completes once with its context; the core's own read handle is never handed up.
TEST_F(SessionServicesTest, AsynchronousFormsCompleteThroughTheirOperation) {
    // An integer in the place of a pointer: the context is passed through untouched, and note()
    // prints it as 5.
    void* const context = reinterpret_cast<void*>(static_cast<uintptr_t>(5));
    // Asynchronous requests are scripted under names of their own. The reads get no script here,
    // yet are expected to complete Good with one value.
    answer("WriteAsync", cGood);
    answer("BrowseAsync", cGood);
    answer("HistoryReadAsync", cGood);
    answer("CallAsync", cGood);
    ViewDescription view;
    ReadRawDetails raw;
    ReadProcessedDetails processed;
    ReadEventDetails event;
    const std::vector<HistoryReadValueId> nodes = Items<HistoryReadValueId>(2);
    // Sent with the reserved handle: the request is accepted, but its completion must stay below
    // the API.
    EXPECT_EQ(m_session->readAsync(context, cBoth, Items<ReadValueId>(1), 0, cOwnRead), cGood);
    EXPECT_EQ(m_session->readAsync(context, cBoth, Items<ReadValueId>(1), 0, 9), cGood);
    EXPECT_EQ(m_session->writeAsync(context, Items<WriteValue>(2), 9), cGood);
    EXPECT_EQ(m_session->browseAsync(context, &view, Items<BrowseDescription>(2), 0, 9), cGood);
    EXPECT_EQ(m_session->historyReadRawAsync(context, cBoth, false, nodes, &raw, 9), cGood);
    EXPECT_EQ(m_session->historyReadProcessedAsync(context, cBoth, false, nodes, &processed, 9), cGood);
    EXPECT_EQ(m_session->historyReadEventAsync(context, cBoth, false, nodes, &event, 9), cGood);
    EXPECT_EQ(m_session->callMethodsAsync(context, Items<CallMethodRequest>(2), 9), cGood);
    // Eight requests were accepted and seven completions are expected, the difference being the
    // read with the reserved handle.
    std::vector<std::string> heard = m_session->waitFor(7);
    // The order in which the completions arrive is not fixed, so both sides are compared in sorted
    // order.
    std::sort(heard.begin(), heard.end());
    EXPECT_EQ(heard, (std::vector<std::string>{"browse 5 00000000 2", "call 5 00000000 2", "event 5 00000000 2",
                                               "processed 5 00000000 2", "raw 5 00000000 2", "read 5 00000000 1",
                                               "write 5 00000000 2"}));
}

// An input array that cannot be had is BadOutOfMemory, and nothing is sent.
TEST_F(SessionServicesTest, AnInputArrayThatCannotBeAllocatedSendsNothing) {
    RefusingAllocator::Install();
    std::vector<DataValue> values(1);
    std::vector<NodeId> registered(1);
    // The statuses are kept in locals and checked after the refusal has ended, so the checks do
    // not run while allocations are refused.
    tagEnumStatusCode read, registering, locales;
    {
        // Refuses for as long as it is in scope, which limits the failure to the three calls in
        // this block.
        RefusingAllocator::Refusal refusal;
        read = m_session->read(cBoth, Items<ReadValueId>(2), 0, values);
        registering = m_session->registerNodes(Items<NodeId>(2), registered);
        locales = m_session->setPreferredLocales({"en", "de"});
    }
    QxUninitializeMemorySystem();
    EXPECT_EQ(read, cOutOfMemory);
    // The stale elements must go even though the request was never built, the same rule as after a
    // Bad answer.
    EXPECT_TRUE(values.empty());
    EXPECT_EQ(registering, cOutOfMemory);
    EXPECT_TRUE(registered.empty());
    EXPECT_EQ(locales, cOutOfMemory);
    EXPECT_TRUE(calls().empty());
}

// A session without core session refuses every form with BadInternalError and sends nothing.
TEST_F(SessionServicesTest, WithoutCoreSessionEveryFormAnswersBadInternalError) {
    class Bare : public Session {
    public:
        // Recording hands the base a core pointer; this class picks the bool constructor instead
        // and so has no core session behind it.
        Bare() : Session(false) {}
    };
    ObjectPointer<Session> bare(new Bare());
    std::vector<DataValue> values(1);
    EXPECT_EQ(bare->read(cBoth, Items<ReadValueId>(1), 0, values), cInternal);
    EXPECT_TRUE(values.empty());
    EXPECT_EQ(bare->readAsync(nullptr, cBoth, Items<ReadValueId>(1), 0, 1), cInternal);
    ObjectPointer<StringTable> table;
    DiagnosticInfo info;
    std::vector<DiagnosticInfo> infos(1);
    std::vector<BrowseResult> results(1);
    // The long form must still leave its outputs in order without a core: results and diagnostics
    // emptied, and a table in place of the null one.
    EXPECT_EQ(bare->browse(1, nullptr, Items<BrowseDescription>(1), 0, table, info, results, infos), cInternal);
    EXPECT_TRUE(results.empty());
    EXPECT_TRUE(infos.empty());
    EXPECT_NE(table.get(), nullptr);
    std::vector<ReferenceDescription> references(1);
    // The null node would be a bad argument as well, but the expected answer names the missing
    // core session.
    EXPECT_EQ(bare->browseNode(nullptr, nullptr, references), cInternal);
    EXPECT_TRUE(references.empty());
    // The fake stack is installed here as in the other tests, so a request from the bare session
    // would have been noted.
    EXPECT_TRUE(calls().empty());
}

}  // namespace
}  // namespace clientsession_services_test
