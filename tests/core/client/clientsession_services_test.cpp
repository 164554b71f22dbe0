// The client session's services over a scripted stack adapter: the checks
// made before a request leaves, the counts and records handed out, the
// time-out hint and the locks of each service, the single method call, and
// the completions of the asynchronous forms as the observer gets them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/application/fake_client_stack.h"
#include "core/client/iclientsessioncallback.h"
#include "core/client/qxclientsession.h"
#include "tests/utils/client_session_test_access.h"
#include "core/client/qxclientsubscription.h"
#include "core/stackadapter/foundationstack.h"
#include "core/types/datavaluestruct.h"
#include "core/types/diagnosticinfostruct.h"
#include "core/types/filterstructs.h"
#include "core/types/historystructs.h"
#include "core/types/servicestructs.h"
#include "nalto_thread.h"
#include "qx_memory.h"
#include "qx_workitemprocessor.h"
#include "stack/core/stack_test_support.h"
#include "utils/counted_work_item.h"
#include "utils/log_capture.h"
#include "test_status.h"

namespace clientsession_services_test {

namespace {

// Turns a plain number into the status enumeration, so the tests can script any value, such as
// 0x40000000 or the running numbers 0 to 99. code() goes the other way, and the assertions compare
// its result with the OpcUa_ constants.
tagEnumStatusCode St(unsigned int value) { return static_cast<tagEnumStatusCode>(value); }
unsigned long ThisThread() { return static_cast<unsigned long>(NaltoUtil::Thread::getCurrentThreadId()); }

const tagEnumTimestampsToReturn cBoth = static_cast<tagEnumTimestampsToReturn>(2);

// Records every completion: which operation, the user data, status, count and the thread.
class Observer : public IClientSessionCallback {
public:
    // One completion as it was heard. The status is stored as a plain number so it compares
    // directly with the OpcUa_ constants. The result arrays are not kept here, because the session
    // frees them once the observer returns.
    struct Heard {
        std::string what;
        void* data;
        unsigned int status;
        unsigned int count;
        unsigned long thread;
    };
    // These two only count and delete nothing at 0: the observer is a member of the fixture or a
    // local of the test, and its lifetime does not hang on its references.
    void addRefInterface() const override { ++refs; }
    void releaseInterface() const override { --refs; }
    // The handle becomes part of the text, so a test can tell the session's own Read, "Read
    // 4294967295", from an application's "Read 5" without a field that the other operations would
    // leave empty.
    void onReadComplete(QxClientSession*, void* data, unsigned int handle, tagEnumStatusCode status,
                        unsigned int count, DataValueStruct*) override {
        note("Read " + std::to_string(handle), data, status, count);
    }
    void onWriteComplete(QxClientSession*, void* data, tagEnumStatusCode status, unsigned int count,
                         tagEnumStatusCode*) override {
        note("Write", data, status, count);
    }
    // note() wakes a waiting test before kept is filled. Read kept only after a completion that
    // was called directly on the test's own thread, where the call has returned by then; waitFor()
    // alone does not order the two.
    void onBrowseComplete(QxClientSession*, void* data, tagEnumStatusCode status, unsigned int count,
                          BrowseResultStruct* results) override {
        note("Browse", data, status, count);
        // Takes the first result over, as an application keeps what it wants.
        if (count > 0) kept.set(results[0]);
    }
    void onBrowseNextComplete(QxClientSession*, void* data, tagEnumStatusCode status, unsigned int count,
                              BrowseResultStruct*) override {
        note("BrowseNext", data, status, count);
    }
    void onHistoryReadRawComplete(QxClientSession*, void* data, tagEnumStatusCode status, unsigned int count,
                                  HistoryReadResultStruct*) override {
        note("HistoryReadRaw", data, status, count);
    }
    void onHistoryReadProcessedComplete(QxClientSession*, void* data, tagEnumStatusCode status, unsigned int count,
                                        HistoryReadResultStruct*) override {
        note("HistoryReadProcessed", data, status, count);
    }
    void onHistoryReadEventComplete(QxClientSession*, void* data, tagEnumStatusCode status, unsigned int count,
                                    HistoryReadResultStruct*) override {
        note("HistoryReadEvent", data, status, count);
    }
    void onQueryFirstComplete(QxClientSession*, void* data, tagEnumStatusCode status, unsigned int count,
                              QueryDataSetStruct*, ByteStringStruct*, unsigned int, ParsingResultStruct*,
                              ContentFilterResultStruct*) override {
        note("QueryFirst", data, status, count);
    }
    void onQueryNextComplete(QxClientSession*, void* data, tagEnumStatusCode status, unsigned int count,
                             QueryDataSetStruct*, ByteStringStruct*) override {
        note("QueryNext", data, status, count);
    }
    void onCallMethodsComplete(QxClientSession*, void* data, tagEnumStatusCode status, unsigned int count,
                               CallMethodResultStruct*) override {
        note("Call", data, status, count);
    }
    // Hands out a copy made under the lock, so a test can walk through it while the work-item
    // thread still adds completions.
    std::vector<Heard> heard() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_heard;
    }
    // Waits until n completions were heard.
    bool waitFor(size_t n) {
        // The condition is tested before the first wait, so completions that came earlier count
        // too. It is a lower limit: a test that wants exactly n must check the size of heard()
        // afterwards. The result is false if ten seconds pass without n completions.
        std::unique_lock<std::mutex> guard(m_mutex);
        return m_changed.wait_for(guard, std::chrono::seconds(10), [&] { return m_heard.size() >= n; });
    }
    // Mutable because the two counting methods are const, and atomic because the work-item thread
    // changes it while the test reads it.
    mutable std::atomic<int> refs{0};
    // Written under m_mutex by each completion, so it shows the last one heard. A test reads it
    // without the lock and must therefore first have waited for its last completion.
    int refsDuringCall = 0;
    BrowseResultStruct kept;

private:
    void note(const std::string& what, void* data, tagEnumStatusCode status, unsigned int count) {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Sampled inside the callback, since the session's reference is given back soon after it
        // returns and the test would then find 0.
        refsDuringCall = refs.load();
        // The thread id is taken here because this runs on the thread that delivers the
        // completion; the test compares it with its own.
        m_heard.push_back({what, data, code(status), count, ThisThread()});
        m_changed.notify_all();
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Heard> m_heard;
};

// Gives each test a connected session over a fresh fake stack, with a work-item processor of its
// own. Tests script the fake through serviceAnswers and the during hooks, send through call() or
// directly through the session, then look at serviceCalls() for what arrived and at m_observer for
// what came back.
class ClientSessionServices : public ::testing::Test {
protected:
    void SetUp() override {
        // The fake is installed before the session is built, so that whatever the session asks of
        // the adapter finds the fake there.
        m_stack = new FakeClientStack();
        m_scope.install(m_stack.get());
        // The comma operator runs reset() first and then start(), and the whole expression has the
        // status of start(). The processor must exist and run before the session is given it.
        ASSERT_EQ(code((m_processor.reset(new WorkItemProcessor()), m_processor->start())), OpcUa_Good);
        m_session = new QxClientSession(&m_observer, m_processor.get());
        // No connect takes place: the state is set by hand. Without this line the requests would
        // be refused with BadInvalidState, as ASessionThatIsNotConnectedIsRefused shows for Read.
        m_session->setActualState(QxClientSession::SessionStateConnected);
    }
    void TearDown() override {
        // The work-item thread is stopped and waited for before the session is cleared, so that no
        // queued completion is still being delivered while the session and the observer are taken
        // down.
        m_processor->stop();
        m_processor->wait(5000);
        m_processor.reset();
        m_session->clear();
        m_session = nullptr;
        m_stack = nullptr;  // the adapter goes with restore(), before the lock it may use
        m_scope.restore();
    }

    // Each blocking service once, by name, with count items and request handle 7; the service status.
    tagEnumStatusCode call(const std::string& service, unsigned int count = 2) {
        QxClientSession& s = *m_session;
        // Default-built items are enough, as the fake answers from its script. With count 0 the
        // vectors are empty and data() may be null, which is how the Read of nothing is sent.
        std::vector<ReadValueIdStruct> read(count);
        std::vector<WriteValueStruct> write(count);
        std::vector<HistoryReadValueIdStruct> history(count);
        std::vector<BrowseDescriptionStruct> browse(count);
        std::vector<ByteStringStruct> points(count);
        std::vector<NodeTypeDescriptionStruct> types(count);
        std::vector<CallMethodRequestStruct> methods(count);
        std::vector<NodeIdStruct> ids(count);
        // No test expects a count of 99, so an out-parameter that a service leaves unwritten makes
        // the comparison of counts fail instead of passing as 0.
        unsigned int n = 99, m = 99, p = 99;
        DiagnosticInfoStruct* diagnostics = nullptr;
        // Starts out bad, so that an unknown service name cannot be taken for a good answer.
        tagEnumStatusCode status = St(OpcUa_BadInternalError);
        // The records were built inside a raw block, so each destructor is called by hand before
        // the block is given back; delete[] would not match. The null test matters for QueryNext,
        // Cancel, RegisterNodes and UnregisterNodes: they take no diagnostics, so m is still 99
        // while the pointer is null.
        auto freeDiagnostics = [&] {
            for (unsigned int i = 0; i < m && diagnostics != nullptr; ++i) diagnostics[i].~DiagnosticInfoStruct();
            QxFreeMemory(diagnostics);
        };
        if (service == "Read") {
            DataValueStruct* results = nullptr;
            status = s.read_API(4, cBoth, count, read.data(), 0, nullptr, nullptr, &n, &results, &m, &diagnostics, 7);
            // The order of the entries is the one the expected rows use: results, then
            // diagnostics, then parsing results for QueryFirst. Two values with two diagnostic
            // infos give {2, 2}.
            counts = {n, m};
            for (unsigned int i = 0; i < n; ++i) results[i].~DataValueStruct();
            QxFreeMemory(results);
        } else if (service == "Write") {
            tagEnumStatusCode* results = nullptr;
            status = s.write_API(4, count, write.data(), nullptr, nullptr, &n, &results, &m, &diagnostics, 7);
            counts = {n, m};
            // Status codes are plain numbers with no destructor to run, so giving back the block
            // is enough.
            QxFreeMemory(results);
        } else if (service == "HistoryRead") {
            // The raw read stands for the whole history group here;
            // HistoryDetailsAreLentWithTheirKind sends the processed and the event form as well.
            ReadRawModifiedDetailsStruct details;
            HistoryReadResultStruct* results = nullptr;
            status = s.historyReadRaw_API(4, cBoth, false, &details, count, history.data(), nullptr, nullptr, &n,
                                          &results, &m, &diagnostics, 7);
            counts = {n, m};
            for (unsigned int i = 0; i < n; ++i) results[i].~HistoryReadResultStruct();
            QxFreeMemory(results);
        } else if (service == "Browse" || service == "BrowseNext") {
            // Both services hand out the same kind of array, so only the call differs and the
            // clean-up is shared. Neither takes a request handle, which is why the rows expect
            // handle 0 for them.
            BrowseResultStruct* results = nullptr;
            status = service == "Browse"
                         ? s.browse_API(4, nullptr, count, browse.data(), 10, nullptr, nullptr, &n, &results, &m,
                                        &diagnostics)
                         : s.browseNext_API(4, count, points.data(), false, nullptr, nullptr, &n, &results, &m,
                                            &diagnostics);
            counts = {n, m};
            for (unsigned int i = 0; i < n; ++i) results[i].~BrowseResultStruct();
            QxFreeMemory(results);
        } else if (service == "QueryFirst") {
            QueryDataSetStruct* sets = nullptr;
            ParsingResultStruct* parsing = nullptr;
            // These two are locals that the service fills in place, so their own destructors clean
            // them up; the data sets arrive as a block that has to be destroyed and freed below.
            ByteStringStruct point;
            ContentFilterResultStruct filterResult;
            status = s.queryFirst_API(4, nullptr, count, types.data(), nullptr, 0, 0, nullptr, nullptr, &n, &sets,
                                      &point, &p, &parsing, &filterResult, &m, &diagnostics, 7);
            counts = {n, m, p};
            for (unsigned int i = 0; i < n; ++i) sets[i].~QueryDataSetStruct();
            QxFreeMemory(sets);
        } else if (service == "QueryNext") {
            QueryDataSetStruct* sets = nullptr;
            ByteStringStruct point, revised;
            // The parameter count has no effect here, as QueryNext continues from a point and
            // takes no items. The fake's answer is one data set, hence {1} in the rows.
            status = s.queryNext_API(4, false, &point, nullptr, nullptr, &n, &sets, &revised, 7);
            counts = {n};
            for (unsigned int i = 0; i < n; ++i) sets[i].~QueryDataSetStruct();
            QxFreeMemory(sets);
        } else if (service == "Call") {
            CallMethodResultStruct* results = nullptr;
            status = s.callMethods_API(4, count, methods.data(), nullptr, nullptr, &n, &results, &m, &diagnostics, 7);
            counts = {n, m};
            for (unsigned int i = 0; i < n; ++i) results[i].~CallMethodResultStruct();
            QxFreeMemory(results);
        } else if (service == "Cancel") {
            // The 7 names the request to be cancelled and is no handle of the Cancel itself. The
            // fake records it in the same field, so the row for Cancel expects 7 as well.
            status = s.cancelRequest_API(4, 7, nullptr, nullptr, &n);
            counts = {n};
        } else if (service == "RegisterNodes") {
            NodeIdStruct* registered = nullptr;
            status = s.registerNodes_API(4, count, ids.data(), nullptr, nullptr, &registered);
            // The service hands out no count, only an array. The entry is therefore derived: the
            // number asked for if an array came, 0 if none did, so a failed call with two nodes
            // gives {0}.
            counts = {registered != nullptr ? count : 0};
            for (unsigned int i = 0; registered != nullptr && i < count; ++i) registered[i].~NodeIdStruct();
            QxFreeMemory(registered);
        } else if (service == "UnregisterNodes") {
            status = s.unregisterNodes_API(4, count, ids.data(), nullptr, nullptr);
            // Emptied on purpose, or the counts of the call before would still be there and be
            // compared.
            counts = {};
        } else {
            // ADD_FAILURE notes the failure and goes on; the fatal macros contain a bare return,
            // which a method with a result cannot use.
            ADD_FAILURE() << "no such service " << service;
        }
        freeDiagnostics();
        return status;
    }

    // Members are destroyed in reverse order, so the stack set-up comes first and outlasts all the
    // others. The observer likewise stands before the processor and the session, which both may
    // still call it or refer to it.
    StackTest::StackUp m_stackUp;
    ScriptedStackScope m_scope;
    Observer m_observer;
    KwCmnPointer<FakeClientStack> m_stack;
    std::unique_ptr<WorkItemProcessor> m_processor;
    KwCmnPointer<QxClientSession> m_session;
    std::vector<unsigned int> counts;  // what the last call() handed out
};

// The names serve three purposes and must be spelled alike in each: they choose the branch in
// call(), they are the keys of serviceAnswers, and the fake records them as what was sent.
const std::vector<std::string> cBlocking = {"Read",       "Write",     "HistoryRead", "Browse",
                                            "BrowseNext", "QueryFirst", "QueryNext",  "Call",
                                            "Cancel",     "RegisterNodes", "UnregisterNodes"};

// Missing out-parameters and counts past the signed range are refused before anything is sent.
TEST_F(ClientSessionServices, ArgumentChecksRefuseBeforeAnythingIsSent) {
    QxClientSession& s = *m_session;
    // One more than 2147483647, the largest signed 32-bit number. The request count is carried as
    // a signed number further down, where this value would not fit.
    const unsigned int big = 0x80000000u;
    unsigned int n = 0, m = 0, p = 0;
    DataValueStruct* values = nullptr;
    tagEnumStatusCode* codes = nullptr;
    BrowseResultStruct* browsed = nullptr;
    HistoryReadResultStruct* history = nullptr;
    QueryDataSetStruct* sets = nullptr;
    ParsingResultStruct* parsing = nullptr;
    CallMethodResultStruct* called = nullptr;
    NodeIdStruct* registered = nullptr;
    DiagnosticInfoStruct* diagnostics = nullptr;
    HistoryReadDetailsStruct details;
    NodeIdStruct object, method;
    ValueStruct* outputs = nullptr;
    tagEnumStatusCode* inputResults = nullptr;
    tagEnumStatusCode methodStatus;
    struct Case {
        const char* name;
        std::function<tagEnumStatusCode()> run;
    };
    // The oversized counts come with null arrays on purpose: a check made only after the first
    // look at an element would read through null instead of answering BadInvalidArgument. The
    // lambdas refer to the locals above and run in the loop below, while those still exist.
    const std::vector<Case> cases = {
        {"read without result count",
         [&] { return s.read_API(0, cBoth, 0, nullptr, 0, nullptr, nullptr, nullptr, &values, &m, &diagnostics, 1); }},
        {"read without diagnostics count",
         [&] { return s.read_API(0, cBoth, 0, nullptr, 0, nullptr, nullptr, &n, &values, nullptr, &diagnostics, 1); }},
        {"read of 0x80000000 nodes",
         [&] { return s.read_API(0, cBoth, big, nullptr, 0, nullptr, nullptr, &n, &values, &m, &diagnostics, 1); }},
        {"write without result count",
         [&] { return s.write_API(0, 0, nullptr, nullptr, nullptr, nullptr, &codes, &m, &diagnostics, 1); }},
        {"write of 0x80000000 values",
         [&] { return s.write_API(0, big, nullptr, nullptr, nullptr, &n, &codes, &m, &diagnostics, 1); }},
        {"history read without diagnostics count",
         [&] {
             return s.historyRead_API(0, cBoth, false, &details, 0, nullptr, nullptr, nullptr, &n, &history, nullptr,
                                      &diagnostics, 1);
         }},
        {"browse without results",
         [&] { return s.browse_API(0, nullptr, 0, nullptr, 0, nullptr, nullptr, &n, nullptr, &m, &diagnostics); }},
        {"browse of 0x80000000 nodes",
         [&] { return s.browse_API(0, nullptr, big, nullptr, 0, nullptr, nullptr, &n, &browsed, &m, &diagnostics); }},
        {"browse next of 0x80000000 points",
         [&] {
             return s.browseNext_API(0, big, nullptr, false, nullptr, nullptr, &n, &browsed, &m, &diagnostics);
         }},
        {"query first without parsing result count",
         [&] {
             return s.queryFirst_API(0, nullptr, 0, nullptr, nullptr, 0, 0, nullptr, nullptr, &n, &sets, nullptr,
                                     nullptr, &parsing, nullptr, &m, &diagnostics, 1);
         }},
        {"query next without data set count",
         [&] { return s.queryNext_API(0, false, nullptr, nullptr, nullptr, nullptr, &sets, nullptr, 1); }},
        {"call of 0x80000000 methods",
         [&] { return s.callMethods_API(0, big, nullptr, nullptr, nullptr, &n, &called, &m, &diagnostics, 1); }},
        {"call of one method without its method status",
         [&] {
             return s.callMethod_API(0, &object, &method, 0, nullptr, nullptr, nullptr, &n, &outputs, &m,
                                     &inputResults, &p, nullptr, nullptr, nullptr, 1);
         }},
        {"call of one method without an object",
         [&] {
             return s.callMethod_API(0, nullptr, &method, 0, nullptr, nullptr, nullptr, &n, &outputs, &m,
                                     &inputResults, &p, nullptr, nullptr, &methodStatus, 1);
         }},
        {"call of one method without the input diagnostics count",
         [&] {
             return s.callMethod_API(0, &object, &method, 0, nullptr, nullptr, nullptr, &n, &outputs, &m,
                                     &inputResults, nullptr, nullptr, nullptr, &methodStatus, 1);
         }},
        {"cancel of handle 0", [&] { return s.cancelRequest_API(0, 0, nullptr, nullptr, &n); }},
        {"cancel of handle 0xFFFFFFFF", [&] { return s.cancelRequest_API(0, 0xFFFFFFFFu, nullptr, nullptr, &n); }},
        {"register without its out-parameter",
         [&] { return s.registerNodes_API(0, 0, nullptr, nullptr, nullptr, nullptr); }},
        {"register of 0x80000000 nodes",
         [&] { return s.registerNodes_API(0, big, nullptr, nullptr, nullptr, &registered); }},
        {"unregister of 0x80000000 nodes", [&] { return s.unregisterNodes_API(0, big, nullptr, nullptr, nullptr); }},
        {"asynchronous read of 0x80000000 nodes", [&] { return s.readAsync_API(nullptr, 0, cBoth, big, nullptr, 1); }},
    };
    // EXPECT rather than ASSERT, so one failing case does not hide the others; the name says which
    // one it was.
    for (const Case& c : cases) EXPECT_EQ(code(c.run()), OpcUa_BadInvalidArgument) << c.name;
    // The status alone would not show who refused, since the adapter could have answered the same.
    // Empty lists prove that the session turned each call down before the adapter saw it.
    EXPECT_TRUE(m_stack->serviceCalls().empty());
    EXPECT_TRUE(m_stack->asyncCalls().empty());
}

// Each service leaves with its group's time-out, the handle and mask asked, and hands out the counts
// of its answer; none holds the state lock over the round trip.
TEST_F(ClientSessionServices, EachServiceCarriesItsGroupsTimeoutAndHoldsNoStateLockOverItsRoundTrip) {
    // Each group gets a value no other group has, so the hint that reaches the adapter tells which
    // group was used: 1004 for Read and Write, 1256 for Cancel and the two node registrations.
    const std::vector<std::pair<tagEnumTimeoutGroup, unsigned int>> timeouts = {
        {TimeoutGroup_View, 1001},    {TimeoutGroup_Query, 1002},   {TimeoutGroup_DataAccess, 1004},
        {TimeoutGroup_HistoricalAccess, 1008}, {TimeoutGroup_Methods, 1032}, {TimeoutGroup_Session, 1256}};
    for (const auto& t : timeouts) ASSERT_EQ(code(m_session->setServiceTimeout_API(t.first, t.second)), OpcUa_Good);
    // Only Read is given diagnostics, so its second count is 2 where the others have 0. That shows
    // the count comes from the answer and is not a fixed value.
    m_stack->serviceAnswers["Read"].diagnostics = 2;
    // The expectations for one service. lockHeld is compared with two independent findings, the
    // attempt of a second thread and the adapter's own record, and also sets how long that attempt
    // may take.
    struct Row {
        std::string service;
        unsigned int timeout;
        unsigned int handle;
        bool lockHeld;
        std::vector<unsigned int> counts;
    };
    // call() asks with two items, and most services answer with as many. QueryNext and Cancel give
    // 1 whatever is asked, and UnregisterNodes gives no count at all. A handle of 0 marks the
    // services whose call takes none.
    const std::vector<Row> rows = {
        {"Read", 1004, 7, false, {2, 2}},         {"Write", 1004, 7, false, {2, 0}},
        {"HistoryRead", 1008, 7, false, {2, 0}},  {"Browse", 1001, 0, false, {2, 0}},
        {"BrowseNext", 1001, 0, false, {2, 0}},   {"QueryFirst", 1002, 7, false, {2, 0, 0}},
        {"QueryNext", 1002, 7, false, {1}},       {"Call", 1032, 7, false, {2, 0}},
        {"Cancel", 1256, 7, false, {1}},          {"RegisterNodes", 1256, 0, false, {2}},
        {"UnregisterNodes", 1256, 0, false, {}},
    };
    for (const Row& row : rows) {
        // A second thread tries the state lock while the request is out.
        bool secondThreadGotTheLock = false;
        std::future<void> other;  // outlives the call: its thread may wait for the lock until then
        m_stack->duringServiceCall = [&](const FakeClientStack::ServiceCall&) {
            // The attempt needs a thread of its own: if the lock lets its holder in again, trying
            // it on the calling thread would succeed even while the session holds it.
            other = std::async(std::launch::async, [&] { NaltoUtil::SyncLock guard(m_session->getStateLock()); });
            // A free lock is had almost at once, so the ten seconds only bound a failing run. For
            // a lock expected to be held the wait runs out in full every time, so it is kept at 50
            // ms.
            secondThreadGotTheLock =
                other.wait_for(std::chrono::milliseconds(row.lockHeld ? 50 : 10000)) == std::future_status::ready;
        };
        EXPECT_EQ(code(call(row.service)), OpcUa_Good) << row.service;
        // Waits until the second thread has given the lock back, so the next round does not meet
        // it there. It may come only after call() has returned, because a held lock would not be
        // free earlier.
        other.get();
        EXPECT_EQ(counts, row.counts) << row.service;
        EXPECT_EQ(secondThreadGotTheLock, !row.lockHeld) << row.service;
        const FakeClientStack::ServiceCall sent = m_stack->serviceCalls().back();
        EXPECT_EQ(sent.what, row.service);
        EXPECT_EQ(sent.timeoutHint, row.timeout) << row.service;
        EXPECT_EQ(sent.handle, row.handle) << row.service;
        EXPECT_EQ(sent.returnDiagnostics, 4u) << row.service;
        EXPECT_EQ(sent.stateLockHeld, row.lockHeld) << row.service;
    }
    // The hook refers to locals of the loop body that are gone by now. The Read below would call
    // it and write through dead references if it stayed set.
    m_stack->duringServiceCall = nullptr;
    // One request for each row: no service was sent twice and none brought a further request with
    // it.
    EXPECT_EQ(m_stack->serviceCalls().size(), rows.size());
    // A count of 0 is sent: the server's answer decides.
    EXPECT_EQ(code(call("Read", 0)), OpcUa_Good);
    EXPECT_EQ(m_stack->serviceCalls().back().count, 0);
}

// A bad service status comes back as it came, with nothing handed out.
TEST_F(ClientSessionServices, ABadServiceStatusIsAnsweredAsItCame) {
    for (const std::string& service : cBlocking) {
        // Scripted under the same name that call() takes, so every service meets the bad status on
        // its own first call in this test.
        m_stack->serviceAnswers[service].status = St(OpcUa_BadTimeout);
        EXPECT_EQ(code(call(service)), OpcUa_BadTimeout) << service;
        // The counts started at 99, so a 0 means the service wrote it even though it failed. For
        // RegisterNodes the 0 stands for no array, and for UnregisterNodes the list is empty and
        // there is nothing to compare.
        for (unsigned int count : counts) EXPECT_EQ(count, 0u) << service;
    }
}

// The adapter refuses a session that is not connected, with its log line.
TEST_F(ClientSessionServices, ASessionThatIsNotConnectedIsRefused) {
    // Made before the call, so that the line logged during the refusal falls within the capture.
    LogCapture log;
    m_session->setActualState(QxClientSession::SessionStateConnecting);
    EXPECT_EQ(code(call("Read")), OpcUa_BadInvalidState);
    // The refused call still resets both out-parameters: they went in as 99 and come back as 0.
    EXPECT_EQ(counts, (std::vector<unsigned int>{0, 0}));
    // True as soon as one captured record contains the text; it is searched for within the
    // message, so other records and words around it do no harm.
    bool logged = false;
    for (const CapturedRecord& r : log.records()) logged |= r.message.find("Session is not connected.") != std::string::npos;
    EXPECT_TRUE(logged);
}

// Blocking Reads hold no lock of the session while they wait: two are out at once.
TEST_F(ClientSessionServices, TwoBlockingReadsAreOutAtOnce) {
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    bool both = true;
    // Each Read stays in here until two are inside. If the first held a lock the second needs, the
    // second could not get this far: the first would give up after ten seconds and set both to
    // false. The wait releases the mutex, which is what lets the second one in.
    m_stack->duringServiceCall = [&](const FakeClientStack::ServiceCall&) {
        std::unique_lock<std::mutex> guard(mutex);
        ++inside;
        changed.notify_all();
        both &= changed.wait_for(guard, std::chrono::seconds(10), [&] { return inside >= 2; });
    };
    // Runs on two threads at once, so everything a Read writes to is local to the lambda.
    auto read = [&] {
        ReadValueIdStruct node;
        unsigned int n = 0, m = 0;
        DataValueStruct* values = nullptr;
        DiagnosticInfoStruct* diagnostics = nullptr;
        EXPECT_EQ(code(m_session->read_API(0, cBoth, 1, &node, 0, nullptr, nullptr, &n, &values, &m, &diagnostics, 1)),
                  OpcUa_Good);
        for (unsigned int i = 0; i < n; ++i) values[i].~DataValueStruct();
        QxFreeMemory(values);
    };
    std::thread other(read);
    read();
    // The join must come before both is read, as the other thread may still be about to write it.
    other.join();
    EXPECT_TRUE(both) << "the second Read waited for the first";
}

// The details of a history read are lent with their kind, neither copied nor freed.
TEST_F(ClientSessionServices, HistoryDetailsAreLentWithTheirKind) {
    ReadRawModifiedDetailsStruct raw;
    // A value to recognise: it is checked again at the end, to show that the three calls wrote
    // nothing into the caller's record.
    raw.m_numValuesPerNode = 17;
    ReadProcessedDetailsStruct processed;
    ReadEventDetailsStruct event;
    HistoryReadValueIdStruct node;
    unsigned int n = 0, m = 0;
    HistoryReadResultStruct* results = nullptr;
    DiagnosticInfoStruct* diagnostics = nullptr;
    // Must run after each call, as the next one overwrites n and results and the earlier array
    // would be lost.
    auto release = [&] {
        for (unsigned int i = 0; i < n; ++i) results[i].~HistoryReadResultStruct();
        QxFreeMemory(results);
        results = nullptr;
    };
    ASSERT_EQ(code(m_session->historyReadRaw_API(0, cBoth, false, &raw, 1, &node, nullptr, nullptr, &n, &results, &m,
                                                 &diagnostics, 3)),
              OpcUa_Good);
    release();
    ASSERT_EQ(code(m_session->historyReadProcessed_API(0, cBoth, false, &processed, 1, &node, nullptr, nullptr, &n,
                                                       &results, &m, &diagnostics, 3)),
              OpcUa_Good);
    release();
    ASSERT_EQ(code(m_session->historyReadEvent_API(0, cBoth, true, &event, 1, &node, nullptr, nullptr, &n, &results,
                                                   &m, &diagnostics, 3)),
              OpcUa_Good);
    release();
    const std::vector<FakeClientStack::ServiceCall> sent = m_stack->serviceCalls();
    // Fatal on purpose: the lines below index the three entries in the order the requests were
    // sent.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].detailsKind, 1);
    // It is the address that is compared, not the content. The same address at the adapter proves
    // that the record was passed through and no copy was made on the way.
    EXPECT_EQ(sent[0].details, &raw);
    EXPECT_EQ(sent[1].detailsKind, 2);
    EXPECT_EQ(sent[1].details, &processed);
    EXPECT_EQ(sent[2].detailsKind, 0);
    EXPECT_EQ(sent[2].details, &event);
    EXPECT_EQ(raw.m_numValuesPerNode, 17u) << "the caller's details are untouched";
}

// One method: its one result is moved out into the caller's out-parameters; the inputs are lent.
TEST_F(ClientSessionServices, CallMethodMovesTheOneResultOut) {
    NodeIdStruct object, method;
    object.setNumeric_API(1, 100);
    method.setNumeric_API(1, 101);
    ValueStruct inputs[2];
    inputs[0].setDouble(1.5);
    inputs[1].setDouble(2.5);
    m_stack->serviceAnswers["Call"].diagnostics = 1;
    // The place for the input diagnostics may be null. The call is made once without and once with
    // it, and both rounds must give the same result and a count of 0.
    for (bool wantInputDiagnostics : {false, true}) {
        unsigned int outputCount = 9, inputResultCount = 9, inputDiagnosticsCount = 9;
        ValueStruct* outputs = nullptr;
        tagEnumStatusCode* inputResults = nullptr;
        DiagnosticInfoStruct* inputDiagnostics = nullptr;
        DiagnosticInfoStruct callDiagnostics;
        tagEnumStatusCode methodStatus = St(OpcUa_BadInternalError);
        ASSERT_EQ(code(m_session->callMethod_API(0, &object, &method, 2, inputs, nullptr, nullptr, &outputCount,
                                                 &outputs, &inputResultCount, &inputResults, &inputDiagnosticsCount,
                                                 wantInputDiagnostics ? &inputDiagnostics : nullptr, &callDiagnostics,
                                                 &methodStatus, 5)),
                  OpcUa_Good);
        ASSERT_EQ(outputCount, 1u);
        ASSERT_NE(outputs, nullptr);
        // 0.5 is neither of the inputs, so an input handed back by mistake would be noticed.
        EXPECT_EQ(outputs[0].getDouble(), 0.5);
        EXPECT_EQ(inputResultCount, 1u);
        ASSERT_NE(inputResults, nullptr);
        EXPECT_EQ(code(methodStatus), OpcUa_Good);
        EXPECT_EQ(inputDiagnosticsCount, 0u);
        // After the call the outputs belong to the caller, who destroys the value and then frees
        // the block. Had the session kept a share in them, this would free them a second time.
        outputs[0].~ValueStruct();
        QxFreeMemory(outputs);
        QxFreeMemory(inputResults);
    }
    const FakeClientStack::ServiceCall sent = m_stack->serviceCalls().back();
    EXPECT_EQ(sent.count, 1);
    // For a Call the fake records the address of the inputs as details, so being equal to the
    // local array shows it was lent.
    EXPECT_EQ(sent.details, inputs) << "the inputs go out as they are, not copied";
    EXPECT_EQ(inputs[1].getDouble(), 2.5) << "and stay the caller's";
}

// One method asked, one result due: an answer with none or two cannot be handed out.
TEST_F(ClientSessionServices, CallMethodWithAnyOtherNumberOfResultsIsAnUnknownResponse) {
    NodeIdStruct object, method;
    for (int results : {0, 2, 3}) {
        // The service status stays good here; it is the number of results alone that makes the
        // answer unusable.
        m_stack->serviceAnswers["Call"].results = results;
        unsigned int outputCount = 9, inputResultCount = 9, inputDiagnosticsCount = 9;
        ValueStruct* outputs = nullptr;
        tagEnumStatusCode* inputResults = nullptr;
        tagEnumStatusCode methodStatus = St(OpcUa_BadInternalError);
        EXPECT_EQ(code(m_session->callMethod_API(0, &object, &method, 0, nullptr, nullptr, nullptr, &outputCount,
                                                 &outputs, &inputResultCount, &inputResults, &inputDiagnosticsCount,
                                                 nullptr, nullptr, &methodStatus, 5)),
                  OpcUa_BadUnknownResponse)
            << results;
        // Nothing is handed out in part, even when two or three results came. The counts go from 9
        // to 0 and the pointers stay null, so a caller who gets the bad status has nothing to
        // free.
        EXPECT_EQ(outputCount, 0u);
        EXPECT_EQ(outputs, nullptr);
        EXPECT_EQ(inputResultCount, 0u);
        EXPECT_EQ(inputResults, nullptr);
    }
    // A bad service status is answered as it came.
    m_stack->serviceAnswers["Call"] = {St(OpcUa_BadTooManyOperations), -1, 0};
    unsigned int outputCount = 9, inputResultCount = 9, inputDiagnosticsCount = 9;
    ValueStruct* outputs = nullptr;
    tagEnumStatusCode* inputResults = nullptr;
    tagEnumStatusCode methodStatus = St(OpcUa_BadInternalError);
    EXPECT_EQ(code(m_session->callMethod_API(0, &object, &method, 0, nullptr, nullptr, nullptr, &outputCount,
                                             &outputs, &inputResultCount, &inputResults, &inputDiagnosticsCount,
                                             nullptr, nullptr, &methodStatus, 5)),
              OpcUa_BadTooManyOperations);
    EXPECT_EQ(outputs, nullptr);
}

// The asynchronous forms: each answer reaches the observer's operation once, on the session's
// work-item thread, with the user data; the session takes the arrays (the adapter hears Good).
TEST_F(ClientSessionServices, AsynchronousAnswersReachTheObserverOnTheWorkItemThread) {
    // Only the addresses are used, one for each request, so the numbers need no values. They show
    // that every completion comes with the user data of its own request.
    int data[6];
    ReadRawModifiedDetailsStruct raw;
    ReadProcessedDetailsStruct processed;
    ReadEventDetailsStruct event;
    HistoryReadValueIdStruct nodes[2];
    WriteValueStruct values[2];
    BrowseDescriptionStruct browse[2];
    CallMethodRequestStruct methods[2];
    // Three results for two nodes: the count the observer hears must be that of the answer and not
    // that of the request. The asynchronous forms are scripted under names with Async at the end.
    m_stack->serviceAnswers["BrowseAsync"].results = 3;
    // The order of these six calls matters. The rows below list the completions in the same order,
    // and the checks of the details use the positions 2 to 4 in the list of sent requests.
    ASSERT_EQ(code(m_session->writeAsync_API(&data[0], 2, values, 11)), OpcUa_Good);
    ASSERT_EQ(code(m_session->browseAsync_API(&data[1], nullptr, 2, browse, 0, 12)), OpcUa_Good);
    ASSERT_EQ(code(m_session->historyReadRawAsync_API(&data[2], cBoth, false, &raw, 2, nodes, 13)), OpcUa_Good);
    ASSERT_EQ(code(m_session->historyReadProcessedAsync_API(&data[3], cBoth, false, &processed, 2, nodes, 14)),
              OpcUa_Good);
    ASSERT_EQ(code(m_session->historyReadEventAsync_API(&data[4], cBoth, false, &event, 2, nodes, 15)), OpcUa_Good);
    ASSERT_EQ(code(m_session->callMethodsAsync_API(&data[5], 2, methods, 16)), OpcUa_Good);
    ASSERT_TRUE(m_observer.waitFor(6));
    struct Row {
        std::string what;
        void* data;
        unsigned int count;
    };
    const std::vector<Row> rows = {{"Write", &data[0], 2},          {"Browse", &data[1], 3},
                                   {"HistoryReadRaw", &data[2], 2}, {"HistoryReadProcessed", &data[3], 2},
                                   {"HistoryReadEvent", &data[4], 2}, {"Call", &data[5], 2}};
    const std::vector<Observer::Heard> heard = m_observer.heard();
    // waitFor() is content with more than six, so the exact number is checked here: a completion
    // delivered twice would show. It also guards the indexing below.
    ASSERT_EQ(heard.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(heard[i].what, rows[i].what);
        EXPECT_EQ(heard[i].data, rows[i].data) << rows[i].what;
        EXPECT_EQ(heard[i].count, rows[i].count) << rows[i].what;
        EXPECT_EQ(heard[i].status, OpcUa_Good) << rows[i].what;
        EXPECT_NE(heard[i].thread, ThisThread()) << rows[i].what;
        // Comparing with the first one shows that a single thread delivered them all, which is
        // what keeps them in order.
        EXPECT_EQ(heard[i].thread, heard[0].thread) << rows[i].what;
    }
    // The value comes from the last of the six completions. A 1 therefore also shows that the
    // references taken for the five before it had been given back.
    EXPECT_EQ(m_observer.refsDuringCall, 1) << "a reference on the observer during the call";
    // The last call's reference goes when that call has returned, just after it was heard.
    for (int i = 0; i < 30000 && m_observer.refs.load() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(m_observer.refs.load(), 0);
    // Every completion the fake adapter made answered Good: the session took (and freed) the arrays.
    for (size_t i = 0; i < 3000 && m_stack->completionAnswers().size() < 6; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Round brackets make six entries of Good; braces would make a list of two numbers. The loop
    // above is needed because the adapter notes the answer only after the completion has returned,
    // which can be later than the observer heard it.
    EXPECT_EQ(m_stack->completionAnswers(), std::vector<unsigned int>(6, OpcUa_Good));
    // Only the Call send holds the state lock.
    for (const FakeClientStack::ServiceCall& sent : m_stack->serviceCalls())
        EXPECT_EQ(sent.stateLockHeld, sent.what == "CallAsync") << sent.what;
    const std::vector<FakeClientStack::ServiceCall> sent = m_stack->serviceCalls();
    // Position 2 is the raw, 3 the processed and 4 the event read, each arriving with the same
    // kind as in its blocking form.
    EXPECT_EQ(sent[2].detailsKind, 1);
    EXPECT_EQ(sent[3].detailsKind, 2);
    EXPECT_EQ(sent[4].detailsKind, 0);
}

// Without an observer nobody takes the arrays: the completions that would free them answer
// BadInvalidState and free nothing (the adapter does); Write answers Good.
TEST_F(ClientSessionServices, WithoutObserverTheCompletionsLeaveTheArraysToTheAdapter) {
    m_session->unregisterSubscriber();
    // Built the way the session expects to receive it: a zeroed block from the Qx allocator with
    // the records constructed inside, so that QxFreeMemory is the right way to release it, whoever
    // does so. The three bytes in the second record show later whether it was touched.
    auto browseResults = [] {
        BrowseResultStruct* r = static_cast<BrowseResultStruct*>(QxAllocateMemoryInitialized(2 * sizeof(BrowseResultStruct)));
        new (&r[0]) BrowseResultStruct();
        new (&r[1]) BrowseResultStruct();
        r[1].m_continuationPoint.init(3, reinterpret_cast<const unsigned char*>("abc"));
        return r;
    };
    auto historyResults = [] {
        HistoryReadResultStruct* r =
            static_cast<HistoryReadResultStruct*>(QxAllocateMemoryInitialized(sizeof(HistoryReadResultStruct)));
        new (r) HistoryReadResultStruct();
        return r;
    };
    // Every case is given both arrays and passes on at most one. That way one loop can make, check
    // and free them alike, and the two query cases need no arrays of their own.
    struct Case {
        const char* name;
        std::function<tagEnumStatusCode(BrowseResultStruct*, HistoryReadResultStruct*)> run;
    };
    QxClientSession& s = *m_session;
    const tagEnumStatusCode good = St(OpcUa_Good);
    const std::vector<Case> cases = {
        {"Browse", [&](BrowseResultStruct* b, HistoryReadResultStruct*) { return s.onBrowseComplete(nullptr, good, 2, b, nullptr); }},
        {"BrowseNext",
         [&](BrowseResultStruct* b, HistoryReadResultStruct*) { return s.onBrowseNextComplete(nullptr, good, 2, b, nullptr); }},
        {"HistoryReadRaw",
         [&](BrowseResultStruct*, HistoryReadResultStruct* h) { return s.onHistoryReadRawComplete(nullptr, good, 1, h, nullptr); }},
        {"HistoryReadProcessed",
         [&](BrowseResultStruct*, HistoryReadResultStruct* h) {
             return s.onHistoryReadProcessedComplete(nullptr, good, 1, h, nullptr);
         }},
        {"HistoryReadEvent",
         [&](BrowseResultStruct*, HistoryReadResultStruct* h) { return s.onHistoryReadEventComplete(nullptr, good, 1, h, nullptr); }},
        {"QueryFirst",
         [&](BrowseResultStruct*, HistoryReadResultStruct*) {
             return s.onQueryFirstComplete(nullptr, good, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr);
         }},
        {"QueryNext",
         [&](BrowseResultStruct*, HistoryReadResultStruct*) { return s.onQueryNextComplete(nullptr, good, 0, nullptr, nullptr); }},
    };
    for (const Case& c : cases) {
        BrowseResultStruct* b = browseResults();
        HistoryReadResultStruct* h = historyResults();
        EXPECT_EQ(code(c.run(b, h)), OpcUa_BadInvalidState) << c.name;
        // Still ours, intact: freed here once (a second free would be reported).
        EXPECT_EQ(b[1].m_continuationPoint.getLength(), 3u) << c.name;
        b[0].~BrowseResultStruct();
        b[1].~BrowseResultStruct();
        QxFreeMemory(b);
        h->~HistoryReadResultStruct();
        QxFreeMemory(h);
    }
    // This array lies on the stack, so Write's good answer must not mean that the session freed
    // it.
    tagEnumStatusCode codes[2] = {good, good};
    EXPECT_EQ(code(s.onWriteComplete(nullptr, good, 2, codes, nullptr)), OpcUa_Good);
    // The observer object still exists, but the session let go of it above, so none of the eight
    // completions may reach it.
    EXPECT_TRUE(m_observer.heard().empty());
}

// With an observer the session frees what the observer left, after it returns; what it took is its own.
TEST_F(ClientSessionServices, TheObserverKeepsWhatItTookAndTheRestIsFreed) {
    // The block comes from the Qx allocator because the session is going to free it. An array on
    // the stack or from new[] would not do here, unlike in the Write check of the test before.
    BrowseResultStruct* results =
        static_cast<BrowseResultStruct*>(QxAllocateMemoryInitialized(2 * sizeof(BrowseResultStruct)));
    new (&results[0]) BrowseResultStruct();
    new (&results[1]) BrowseResultStruct();
    results[0].m_continuationPoint.init(2, reinterpret_cast<const unsigned char*>("cp"));
    results[1].m_continuationPoint.init(3, reinterpret_cast<const unsigned char*>("xyz"));
    DiagnosticInfoStruct* diagnostics =
        static_cast<DiagnosticInfoStruct*>(QxAllocateMemoryInitialized(2 * sizeof(DiagnosticInfoStruct)));
    // Called directly, so the observer has been and gone when this returns and what it kept can be
    // read without waiting. The address of the local pointer serves merely as user data to
    // recognise.
    EXPECT_EQ(code(m_session->onBrowseComplete(&results, St(OpcUa_Good), 2, results, diagnostics)), OpcUa_Good);
    // Freed by the session (a leak or a second free would be reported); the observer's copy lives on.
    EXPECT_EQ(m_observer.kept.m_continuationPoint.getLength(), 2u);
    ASSERT_EQ(m_observer.heard().size(), 1u);
    EXPECT_EQ(m_observer.heard()[0].data, &results);

    // A QueryFirst answer: data sets, the continuation point and filter result records, parsing
    // results and diagnostic infos, all the session's to free once the observer returns.
    auto make = [](size_t size) { return QxAllocateMemoryInitialized(size); };
    QueryDataSetStruct* sets = static_cast<QueryDataSetStruct*>(make(2 * sizeof(QueryDataSetStruct)));
    new (&sets[0]) QueryDataSetStruct();
    new (&sets[1]) QueryDataSetStruct();
    // A string too long to be held in place, and in the second set: if the session freed the block
    // without running the destructors, or stopped after the first set, this memory would leak.
    sets[1].m_nodeId.m_nodeId.setString_API(1, "a node id that lives on the heap");
    // The point is a record in a block of its own that owns further bytes, so the session has to
    // destroy it and then free the block. Parsing result and filter result are made the same way.
    ByteStringStruct* point = new (make(sizeof(ByteStringStruct))) ByteStringStruct();
    point->init(4, reinterpret_cast<const unsigned char*>("next"));
    ParsingResultStruct* parsing = new (make(sizeof(ParsingResultStruct))) ParsingResultStruct();
    ContentFilterResultStruct* filterResult = new (make(sizeof(ContentFilterResultStruct))) ContentFilterResultStruct();
    DiagnosticInfoStruct* infos = static_cast<DiagnosticInfoStruct*>(make(2 * sizeof(DiagnosticInfoStruct)));
    EXPECT_EQ(code(m_session->onQueryFirstComplete(nullptr, St(OpcUa_Good), 2, sets, point, 1, parsing, filterResult,
                                                   infos)),
              OpcUa_Good);
    ByteStringStruct* revised = new (make(sizeof(ByteStringStruct))) ByteStringStruct();
    revised->init(2, reinterpret_cast<const unsigned char*>("no"));
    QueryDataSetStruct* more = new (make(sizeof(QueryDataSetStruct))) QueryDataSetStruct();
    EXPECT_EQ(code(m_session->onQueryNextComplete(nullptr, St(OpcUa_Good), 1, more, revised)), OpcUa_Good);
    const std::vector<Observer::Heard> heard = m_observer.heard();
    // Browse, QueryFirst and QueryNext, one completion each and in that order, which the positions
    // 1 and 2 below rely on.
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard[1].what, "QueryFirst");
    EXPECT_EQ(heard[1].count, 2u);
    EXPECT_EQ(heard[2].what, "QueryNext");
}

// The session's own reads (handle 0xFFFFFFFF) tell the keep-alive and the monitoring whether the
// server answered; the observer hears of them too. Other handles leave the flags.
TEST_F(ClientSessionServices, OwnReadAnswersSetBothFlagsAndStillReachTheObserver) {
    struct Row {
        unsigned int handle;
        unsigned int status;
        bool flags;
    };
    // The rows build on each other, as they all run on one session. The flags go up, down, up
    // again and down with the uncertain status. Only because they are down by then does the last
    // row prove something: a good answer for handle 5 does not raise them.
    const std::vector<Row> rows = {{0xFFFFFFFFu, OpcUa_Good, true},
                                   {0xFFFFFFFFu, OpcUa_BadTimeout, false},
                                   {0xFFFFFFFFu, OpcUa_Good, true},
                                   {0xFFFFFFFFu, 0x40000000u, false},  // Uncertain: not an answer to rely on
                                   {5, OpcUa_Good, false}};
    int data = 0;
    for (const Row& row : rows) {
        // An answer without values, as the flags depend on the handle and the status alone. It
        // lives on the stack and is gone after each round.
        ReadAsyncAgentResponse response(St(row.status), 0, nullptr, nullptr, &data);
        QxClientSession::onReadAsyncComplete(m_session.get(), &data, row.handle, &response);
        EXPECT_EQ(m_session->getPingReadAnswered(), row.flags) << row.handle << " " << row.status;
        EXPECT_EQ(m_session->getMonitorReadAnswered(), row.flags) << row.handle << " " << row.status;
    }
    const std::vector<Observer::Heard> heard = m_observer.heard();
    // As many completions as rows: the session's own Reads are passed on to the observer and not
    // swallowed.
    ASSERT_EQ(heard.size(), rows.size());
    EXPECT_EQ(heard[0].what, "Read 4294967295");
    EXPECT_EQ(heard[1].status, OpcUa_BadTimeout);
    EXPECT_EQ(heard[4].what, "Read 5");
    EXPECT_EQ(heard[4].data, &data);
    // Null records are ignored.
    QxClientSession::onReadAsyncComplete(m_session.get(), &data, 0xFFFFFFFFu, nullptr);
    // Here the session itself is null, in the line before it was the response. Neither may crash
    // or reach the observer, so the number heard stays at five.
    QxClientSession::onReadAsyncComplete(nullptr, &data, 0xFFFFFFFFu, nullptr);
    EXPECT_EQ(m_observer.heard().size(), rows.size());
}


/* A session whose server stopped answering holds up no other session on the
 * work-item thread they share (the global worker of plain sessions): while
 * its blocking call waits, its own monitoring work item, queued on that
 * thread first, must not wait for the call, so the other session's
 * monitoring Read still goes out and is answered. Counted: the other
 * session's answers while the first call is still out. */
TEST_F(ClientSessionServices, AStoppedServerHoldsUpNoOtherSessionOnTheSharedThread) {
    // Declared before the session that uses it, so that it is destroyed after that session.
    Observer otherObserver;
    // Given the fixture's processor, so both sessions have their work done by the same thread.
    // With a processor of its own this session could not be held up and the test would show
    // nothing.
    KwCmnPointer<QxClientSession> other = new QxClientSession(&otherObserver, m_processor.get());
    other->setActualState(QxClientSession::SessionStateConnected);
    ASSERT_EQ(code(other->setConnectionMonitoringInterval_API(100)), OpcUa_Good);
    // Counts the completions of the Reads the second session sends by itself; 4294967295 is
    // 0xFFFFFFFF, the handle of a session's own Reads.
    auto ownReads = [&] {
        size_t n = 0;
        for (const Observer::Heard& h : otherObserver.heard()) n += h.what == "Read 4294967295" ? 1 : 0;
        return n;
    };
    struct Case {
        const char* name;
        std::function<void()> call;
    };
    std::vector<NodeIdStruct> ids(2);
    BrowseDescriptionStruct node;
    // Each entry is a call that blocks until the adapter answers. What it returns is ignored: the
    // test asks only whether the other session gets on while the call is out.
    const std::vector<Case> cases = {
        {"Cancel", [&] { call("Cancel"); }},
        {"RegisterNodes", [&] { call("RegisterNodes"); }},
        {"UnregisterNodes", [&] { call("UnregisterNodes"); }},
        {"browse of one node",
         [&] {
             unsigned int n = 0;
             ReferenceDescriptionStruct* references = nullptr;
             m_session->browseNode_API(nullptr, &node, &n, &references);
             // The call may fail or find nothing, so the array is walked only if one was handed
             // out.
             for (unsigned int i = 0; references != nullptr && i < n; ++i) references[i].~ReferenceDescriptionStruct();
             QxFreeMemory(references);
         }},
        {"namespace table", [&] { m_session->updateNamespaceTable_API(); }},
        {"change of user", [&] { m_session->impersonateDifferentUser_API(nullptr, "", 0, nullptr, false); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two signals in opposite directions: out tells the test that the call has reached the
        // adapter, and released lets that call go on.
        std::promise<void> out, released;
        std::shared_future<void> release = released.get_future().share();
        std::atomic<bool> first{true};
        // The stopped server: the call waits until the test lets it go (bounded, so a failing run ends).
        auto stall = [&] {
            // exchange() lets exactly one request through to the wait. All others pass at once,
            // among them the monitoring Read that must be answered meanwhile; a second set_value()
            // on the same promise would throw as well.
            if (!first.exchange(false)) return;
            out.set_value();
            release.wait_for(std::chrono::seconds(30));
        };
        m_stack->duringServiceCall = [&](const FakeClientStack::ServiceCall&) { stall(); };
        // The change of user is held at the activation, the others at a service call. Both hooks
        // are set, so one loop serves all the cases.
        m_stack->duringActivate = stall;
        // The stalled call needs a thread of its own, as this one has to queue the monitoring work
        // while the call waits.
        std::future<void> running = std::async(std::launch::async, c.call);
        ASSERT_EQ(out.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
        // Counted after the call is known to be out, so that only Reads answered during the stall
        // are taken as progress.
        const size_t before = ownReads();
        other->setMonitorReadAnswered(true);  // the next monitoring round sends again
        m_session->onMonitorActionDue();       // the stalled session's item comes first on the shared thread
        other->onMonitorActionDue();
        bool progressed = false;
        // At most 3000 times 5 ms, about 15 seconds. This must stay below the 30 seconds of the
        // stall: otherwise the call would end by itself, the thread would come free, and a session
        // that had been held up would still count as progressing.
        for (int i = 0; i < 3000 && !progressed; ++i) {
            progressed = ownReads() > before;
            if (!progressed) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(progressed) << "the other session's monitoring waited for the stopped server";
        // Must come before get(), which would otherwise sit out the rest of the 30 seconds.
        released.set_value();
        running.get();
        // The hooks refer to locals of this round, so they are removed before those go, but only
        // after the call that uses them has returned.
        m_stack->duringServiceCall = nullptr;
        m_stack->duringActivate = nullptr;
    }
    // The second session and its observer are locals and go before TearDown() runs. The thread is
    // therefore ended here already, so that it cannot work on them any more.
    m_processor->stop();
    m_processor->wait(5000);
    other->clear();
}

/* What a session keeps of itself is bounded (its channel events: the last
 * 64, oldest first), a session whose processor is gone queues nothing on the
 * global worker behind its owner's back, and a cleared session lets go of
 * its subscriptions. */
TEST_F(ClientSessionServices, RecordsAreBoundedAndAClearedSessionLetsGoOfItsWorkAndSubscriptions) {
    // The status carries a running number, which shows afterwards which of the hundred events were
    // kept.
    for (unsigned int i = 0; i < 100; ++i) m_session->onClientConnectionChanged(7, St(i));
    const auto changes = ClientSessionTestAccess::connectionChanges(*m_session);
    EXPECT_EQ(changes.size(), ClientSessionTestAccess::cMaxConnectionChanges);
    // front() and back() are undefined on an empty list. With a limit of 64 the oldest one left is
    // number 100 - 64 = 36 and the newest is 99.
    if (!changes.empty()) {
        EXPECT_EQ(code(changes.front().status), 100u - ClientSessionTestAccess::cMaxConnectionChanges);
        EXPECT_EQ(code(changes.back().status), 99u);
    }

    ServerWorkItemProcessor* global = ServerWorkItemProcessor::instance();
    ASSERT_NE(global, nullptr);
    ASSERT_EQ(code(global->start()), OpcUa_Good);
    // Atomic because the accepted items run on two different threads, the global worker and the
    // fixture's processor.
    std::atomic<int> runs{0};
    // An accepted item belongs to the processor, which runs and disposes of it. A refused one is
    // still the caller's and has to be deleted here, or it would leak.
    auto queue = [&](QxClientSession& session) {
        CountedWorkItem* item = new CountedWorkItem(runs);
        const tagEnumStatusCode status = session.addWorkItem(item);
        if (QxStatusIsBad(status)) delete item;
        return status;
    };
    // Null for the processor makes this a plain session. It is the counterpart to m_session, which
    // was given one and must not fall back on the global worker when it loses it.
    KwCmnPointer<QxClientSession> plain = new QxClientSession(&m_observer, nullptr);
    EXPECT_EQ(code(queue(*plain)), OpcUa_Good) << "a plain session's work runs on the global worker";
    m_session->unregisterWorkItemProcessor();
    EXPECT_EQ(code(queue(*m_session)), OpcUa_Bad) << "its own processor gone: refused, not moved";
    // Registering the processor again makes the session accept work once more, so the refusal came
    // from the missing processor and did not leave the session shut.
    m_session->registerWorkItemProcessor(m_processor.get());
    EXPECT_EQ(code(queue(*m_session)), OpcUa_Good);

    KwCmnPointer<QxClientSubscription> subscription(new QxClientSubscription());
    ASSERT_EQ(code(plain->addSubscription_API(subscription.get())), OpcUa_Good);
    // Fatal, because the null expected after clear() says something only if the link existed
    // before.
    ASSERT_EQ(subscription->getSession(), plain.get());
    plain->clear();
    EXPECT_EQ(subscription->getSession(), nullptr) << "a cleared session's subscription no longer points at it";
    EXPECT_TRUE(plain->getSubscriptions().empty());
    EXPECT_EQ(code(queue(*plain)), OpcUa_Bad) << "a cleared session queues nothing";
    ServerWorkItemProcessor::destroy();  // runs what it holds first
    // The plain session's item is done once the worker is destroyed, but the other one runs on the
    // fixture's processor, which may still be at it. The wait ends as soon as both have run, after
    // about ten seconds at the latest.
    for (int i = 0; i < 2000 && runs.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(runs.load(), 2) << "the two accepted items ran, the refused ones nowhere";
}

}  // namespace

}  // namespace clientsession_services_test
