/* The flat functions of server requests and transactions over the recording
 * adapter: request states and completion, transaction completion, the
 * request list and DiagnosticInfo families, cancellation, Read stamping and
 * the Write and Call results; and completions on several threads racing
 * QxSDataTransactionComplete. */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "capi/QxApiObjectRegistry.h"
#include "capi/QxServerDiagnosticInfos.h"
#include "capi/QxServerRequestLists.h"
#include "capi/QxServerTransactionApi.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverbrowsetransaction.h"
#include "core/server/qxserverhistoryreadtransaction.h"
#include "core/server/qxservertranslatebrowsepathstransaction.h"
#include "core/server/qxservervariable.h"
#include "library_marked_running.h"
#include "nalto_logger.h"
#include "nalto_thread.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "test_status.h"
#include "tests/utils/log_capture.h"
#include "tests/utils/test_service_application.h"

namespace transactions_test {

namespace {

// Outputs are preset to this value before a call. An output that still holds it afterwards was not
// written, and one compared with 0 cannot pass just because it started at 0.
constexpr unsigned int cUnset = 0x12345678u;

// The time the library reads while testTick is its tick source. Tests move it by hand, so a
// timeout passes without waiting. SetUp puts it back to 1000 because a test may have advanced it.
std::atomic<uint64_t> g_tick{1000};
uint64_t testTick() { return g_tick; }
int g_stackContext;  // its address stands for the stack's handle of a pending call

// Both functions answer null for any size, so while StarvedMemory has them installed a hand-out
// through the library's allocator ends as if memory had run out.
void* FailingAllocate(size_t) { return nullptr; }
void* FailingReallocate(void*, size_t) { return nullptr; }

// The allocator of the flat hand-outs fails while one lives.
class StarvedMemory {
public:
    // The result is checked here so that a refused installation shows as a failure of its own, not
    // as an unexpected answer from the function tested afterwards.
    StarvedMemory() { EXPECT_EQ(QxInitializeMemorySystem(FailingAllocate, FailingReallocate, free), 0u); }
    // The end of the scope takes the failing allocator out again. Keep such a scope down to the
    // call under test and its checks, since later hand-outs need working memory.
    ~StarvedMemory() { QxUninitializeMemorySystem(); }
};

// The conversion to void* goes through ApiObject*, so the address handed over is that of the
// ApiObject part. Whoever turns a handle back must take the same way: void* to ApiObject* first,
// then to the class.
void* handle(ApiObject* object) { return object; }

// Sets the value alone; status, timestamps and picoseconds stay as the default constructor leaves
// them.
DataValueStruct int32Value(int value) {
    DataValueStruct result;
    result.m_value.setInt32(value);
    return result;
}

// An inner status code is enough to make the record count as filled: the counters rise for it and
// fall back when a default constructed record replaces it.
DiagnosticInfoStruct someInfo(unsigned int inner = OpcUa_BadTimeout) {
    DiagnosticInfoStruct info;
    info.m_innerStatusCode = QxStatus(inner);
    return info;
}

/* The transaction lock as QxInit makes it, the test application table with
 * the recording adapter, a chosen tick, an activated session, and the Api
 * records captured. */
class FlatTransactions : public ::testing::Test {
protected:
    // Its objects are built by hand, not through QxInit.
    LibraryMarkedRunning m_running;
    // The transaction lock is made before any transaction exists, and the tick is reset before
    // testTick becomes the source, so that what a test creates starts at tick 1000.
    void SetUp() override {
        QxServerDataTransaction::m_TransactionSync = new NaltoUtil::Sync();
        TestServiceApplication::install();
        m_session = new QxServerSession();
        m_session->setSessionNumber(7);
        m_session->setActivated(true);
        g_tick = 1000;
        NaltoUtil::Timer::setTickSource(&testTick);
        NaltoUtil::Logger::instance()->enableTraceLevel(NaltoUtil::TraceGroup::Api, NaltoUtil::TraceLevel::All);
        // The session above makes the application when no earlier test has: its records are not the tests'.
        m_log.clear();
    }
    // The order matters: the transactions end while lock, adapter and session still exist, then
    // their references go, then the session, and the lock is deleted last. Transactions that a
    // test has already completed are in the list too; completing an ended transaction again sends
    // nothing.
    void TearDown() override {
        // A transaction and its requests hold each other until it ends.
        for (KwCmnPointer<QxServerDataTransaction>& transaction : m_made)
            transaction->complete_API(QxStatus(OpcUa_BadShutdown));
        m_made.clear();
        NaltoUtil::Timer::setTickSource(nullptr);
        TestServiceApplication::uninstall();
        m_session = nullptr;
        delete QxServerDataTransaction::m_TransactionSync;
        // The static pointer outlives the fixture, so it is cleared to keep it from pointing at
        // the deleted lock until the next SetUp.
        QxServerDataTransaction::m_TransactionSync = nullptr;
    }

    // Builds a Read of count items, which ask for attribute 13 (Value) of the nodes with numeric
    // ids 1000, 1001 and so on, so an item's place can be told from its id. A timeoutHint of 0
    // leaves the call without a timeout that the tests run into; timestamps 2 asks for both.
    KwCmnPointer<QxServerReadTransaction> makeRead(unsigned int count, unsigned int timeoutHint = 0,
                                                   unsigned int timestamps = 2, const char* audit = "audit") {
        // The number is cast to the enumeration so that the timestamp table can also pass 7, which
        // is none of the named choices. Max age 250, client handle 42 and diagnostics mask 0x3FF
        // are read back by the field test.
        KwCmnPointer<QxServerReadTransaction> transaction(
            new QxServerReadTransaction(static_cast<tagEnumTimestampsToReturn>(timestamps), 250.0, m_session.get(),
                                        nullptr, &g_stackContext, 42, audit, 0x3FF, timeoutHint));
        m_session->onStartAsyncRequestProcessing(transaction.get());
        for (unsigned int i = 0; i < count; ++i) {
            QxServerReadRequest* request = new QxServerReadRequest(transaction.get());
            request->getValueIdHandle_API()->m_attributeId = 13;
            request->getValueIdHandle_API()->m_nodeId.setNumeric_API(1, 1000 + i);
            // The list takes the new request over. With no hand-out outstanding it is the one
            // holder, which the exhausted memory test relies on when it expects a count of 1.
            transaction->addRequest(request);
        }
        // This second reference lets TearDown end the transaction even when a test stops early at
        // an ASSERT. A test that checks the transaction's own reference count has to clear m_made
        // first.
        m_made.push_back(transaction.get());
        return transaction;
    }
    // The write requests stay as constructed, without a node id, which is why the node getter
    // finds no node for them.
    KwCmnPointer<QxServerWriteTransaction> makeWrite(unsigned int count) {
        KwCmnPointer<QxServerWriteTransaction> transaction(
            new QxServerWriteTransaction(m_session.get(), nullptr, &g_stackContext, 43, nullptr, 0, 0));
        m_session->onStartAsyncRequestProcessing(transaction.get());
        for (unsigned int i = 0; i < count; ++i) transaction->addRequest(new QxServerWriteRequest(transaction.get()));
        m_made.push_back(transaction.get());
        return transaction;
    }
    // Each entry of inputCounts makes one method call with that many inputs, numbered from 0. For
    // example {0, 2} gives a first request without inputs and a second with the Int32 values 0 and
    // 1; both name object 5 and method 6.
    KwCmnPointer<QxServerMethodCallTransaction> makeCall(const std::vector<unsigned int>& inputCounts) {
        KwCmnPointer<QxServerMethodCallTransaction> transaction(
            new QxServerMethodCallTransaction(m_session.get(), nullptr, &g_stackContext, 44, nullptr, 0, 0));
        m_session->onStartAsyncRequestProcessing(transaction.get());
        for (unsigned int inputs : inputCounts) {
            CallMethodRequestStruct call;
            call.m_objectId.setNumeric_API(1, 5);
            call.m_methodId.setNumeric_API(1, 6);
            for (unsigned int i = 0; i < inputs; ++i) {
                ValueStruct input;
                input.setInt32(static_cast<int>(i));
                call.addInputArgument(input);
            }
            transaction->addRequest(new QxServerMethodCallRequest(transaction.get(), call));
        }
        m_made.push_back(transaction.get());
        return transaction;
    }
    // Gives a borrowed handle: no reference is added, so it is good only as long as the
    // transaction or the test holds the request. An index past the end throws from at(), which
    // also happens for an ended transaction because its list is empty.
    template <class T>
    static void* requestAt(T& transaction, size_t index) {
        return handle(transaction->getRequests().at(index).get());
    }
    // The whole text has to match, not a part of it. Entry records end in a blank after "(...)",
    // error records end in the name of the status.
    bool has(unsigned int level, const std::string& message) {
        for (const CapturedRecord& record : m_log.records())
            if (record.level == level && record.message == message) return true;
        return false;
    }
    // Adds 1 for each record of the level and 0 for the others, over what was captured since m_log
    // was last cleared.
    int count(unsigned int level) {
        int n = 0;
        for (const CapturedRecord& record : m_log.records()) n += record.level == level;
        return n;
    }
    // The number of responses the recording adapter has taken since it was installed or last
    // reset; tests that run several cases or rounds reset it for each.
    static size_t responses() { return TestServiceApplication::records().size(); }

    LogCapture m_log;
    KwCmnPointer<QxServerSession> m_session;
    // Held through the base class so that Read, Write and Call transactions share one list and one
    // way of ending.
    std::vector<KwCmnPointer<QxServerDataTransaction>> m_made;
};

// The flat functions write their entry record at Info and a refused answer at Error, so the tests
// can look for the two separately.
constexpr unsigned int cInfo = NaltoUtil::TraceLevel::Info;
constexpr unsigned int cError = NaltoUtil::TraceLevel::Error;

/* A request of a transaction of two through a sequence of state changes and
 * completions: each step's answer, the state it leaves, the responses sent
 * and the error record it writes. */
TEST_F(FlatTransactions, RequestStateTable) {
    // The two ways to move a request on: setting its state directly, or completing it.
    enum Call { Set, Complete };
    struct Step {
        Call call;
        unsigned int state;  // for Set
        // For Set this is the function's return value. For Complete it is the status written
        // through the pointer, while the return value stays 0 even when the completion is refused.
        unsigned int answer;
        unsigned int after;
        size_t responses;  // after this step
        const char* error;  // the error record, or null for none
    };
    struct Case {
        const char* name;
        // With the other request done, completing this one is the last of two completions and
        // therefore the one that sends the response.
        bool otherDone;  // the transaction's other request completed first
        std::vector<Step> steps;
    };
    const char* invalidState = "Error result from API call DataRequest::setRequestState() BadInvalidState";
    const char* nothingToDo = "Error result from API call DataRequest::complete(...) BadNothingToDo";
    // A new request stands at 1, Pending is 2 and Completed is 3. A state has to rise: after Set
    // 2, setting 1, 2 or 0 is refused with BadInvalidState and leaves 2. The value 4 lies outside
    // the range and gets BadInvalidArgument instead, with the state still at 1.
    const std::vector<Case> cases = {
        {"forward then back",
         false,
         {{Set, 2, OpcUa_Good, 2, 0, nullptr},
          {Set, 1, OpcUa_BadInvalidState, 2, 0, invalidState},
          {Set, 2, OpcUa_BadInvalidState, 2, 0, invalidState},
          {Set, 0, OpcUa_BadInvalidState, 2, 0, invalidState}}},
        {"a state beyond Completed is refused and counts nothing",
         true,
         {{Set, 4, OpcUa_BadInvalidArgument, 1, 0,
           "Error result from API call DataRequest::setRequestState() BadInvalidArgument"},
          {Complete, 0, OpcUa_Good, 3, 1, nullptr}}},
        {"Completed as the last request sends; again refused",
         true,
         {{Set, 3, OpcUa_Good, 3, 1, nullptr},
          {Set, 3, OpcUa_BadInvalidState, 3, 1, invalidState},
          {Complete, 0, OpcUa_BadNothingToDo, 3, 1, nothingToDo}}},
        {"Pending then completed; a second completion counts nothing",
         false,
         {{Set, 2, OpcUa_Good, 2, 0, nullptr},
          {Complete, 0, OpcUa_Good, 3, 0, nullptr},
          {Complete, 0, OpcUa_BadNothingToDo, 3, 0, nothingToDo}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so the responses of the case before must go for the
        // expected counts to start at 0.
        TestServiceApplication::reset();
        KwCmnPointer<QxServerReadTransaction> transaction = makeRead(2);
        // Held as an application holds what it was handed: the transaction lets go of its requests when it ends.
        const QxServerReadTransaction::RequestList held = transaction->getRequests();
        void* request = handle(held[0].get());
        if (c.otherDone) {
            unsigned int status = cUnset;
            // One of two requests is now completed, which sends nothing yet; the first step's
            // response count would show it otherwise.
            ASSERT_EQ(QxSDataRequestComplete(handle(held[1].get()), &status), 0u);
            ASSERT_EQ(status, 0u);
        }
        for (const Step& step : c.steps) {
            // Cleared for each step, so that the search for an error record, or for none, concerns
            // this step alone.
            m_log.clear();
            unsigned int answer = cUnset;
            if (step.call == Set) {
                answer = QxSDataRequestSetRequestState(request, step.state);
            } else {
                // Two answers have to be told apart here: the return value says that the call
                // could be carried out, the status behind the pointer says whether anything was
                // completed.
                EXPECT_EQ(QxSDataRequestComplete(request, &answer), 0u);
                EXPECT_TRUE(has(cInfo, "DataRequest::complete(...) "));
            }
            EXPECT_EQ(answer, step.answer) << step.state;
            unsigned int state = cUnset;
            // The state is read back after refused steps as well, because a refusal must leave it
            // as it was.
            EXPECT_EQ(QxSDataRequestGetRequestState(request, &state), 0u);
            EXPECT_EQ(state, step.after);
            EXPECT_EQ(responses(), step.responses);
            if (step.error != nullptr) {
                EXPECT_TRUE(has(cError, step.error)) << step.error;
            } else {
                EXPECT_EQ(count(cError), 0);
            }
        }
        // The second completion was not counted: two requests, two counts at most.
        EXPECT_LE(transaction->getCompletedCount(), 2u);
    }
}

// Two groups of functions are tried with null arguments. The first writes no record at all, the
// second writes its entry record before it refuses; neither group may touch an output.
TEST_F(FlatTransactions, NullHandlesAndPointersAnswerWithoutWriting) {
    KwCmnPointer<QxServerReadTransaction> transaction = makeRead(1);
    void* request = requestAt(transaction, 0);
    unsigned int value = cUnset;
    unsigned char flag = 9;
    // Points at a known address and not at null, so that a function which stored null on failure
    // would be noticed.
    void* object = &value;
    // Untraced accessors: BadInternalError, nothing written, no record.
    EXPECT_EQ(QxSDataRequestGetRequestState(nullptr, &value), 0x80020000u);
    EXPECT_EQ(QxSDataRequestGetRequestState(request, nullptr), 0x80020000u);
    EXPECT_EQ(QxSDataRequestIsCancelled(nullptr, &flag), 0x80020000u);
    EXPECT_EQ(QxSDataTransactionGetSession(nullptr, &object), 0x80020000u);
    EXPECT_EQ(QxSDataTransactionGetSession(handle(transaction.get()), nullptr), 0x80020000u);
    EXPECT_EQ(QxSDataRequestSetRequestState(nullptr, 2), 0x80020000u);
    EXPECT_EQ(QxSWriteRequestSetStatusCode(nullptr, 0), 0x80020000u);
    // The request is checked first: with a null request the answer is BadInternalError, whereas a
    // good request with a null value gets BadInvalidArgument, as the test of the item results
    // shows.
    EXPECT_EQ(QxSReadRequestSetDataValue(nullptr, nullptr), 0x80020000u);
    EXPECT_EQ(QxSReadRequestGetDataValueHandle(nullptr), nullptr);
    EXPECT_EQ(QxSMethodCallRequestGetInputArgumentsHandle(nullptr), nullptr);
    EXPECT_EQ(QxSDataTransactionGetServiceDiagnosticsHandle(nullptr), nullptr);
    EXPECT_EQ(value, cUnset);
    EXPECT_EQ(flag, 9);
    EXPECT_EQ(object, &value);
    EXPECT_TRUE(m_log.records().empty());

    // Out-status functions: the entry record only, BadInternalError returned directly.
    EXPECT_EQ(QxSDataRequestComplete(request, nullptr), 0x80020000u);
    EXPECT_EQ(QxSDataTransactionComplete(nullptr, 0, &value), 0x80020000u);
    // A valid record, so that the second of the two time stamp calls lacks nothing but its status
    // pointer.
    DataValueStruct record;
    EXPECT_EQ(QxSReadTransactionUpdateTimeStamps(handle(transaction.get()), nullptr, 13, &value), 0x80020000u);
    EXPECT_EQ(QxSReadTransactionUpdateTimeStamps(handle(transaction.get()), &record, 13, nullptr), 0x80020000u);
    EXPECT_EQ(value, cUnset);
    EXPECT_TRUE(has(cInfo, "DataRequest::complete(...) "));
    EXPECT_TRUE(has(cInfo, "DataTransaction::complete(...) "));
    EXPECT_TRUE(has(cInfo, "ReadTransaction::updateTimeStamps(...) "));
    EXPECT_EQ(count(cError), 0);
    EXPECT_EQ(responses(), 0u);
    EXPECT_EQ(QxSDataRequestGetRequestState(request, &value), 0u);
    EXPECT_EQ(value, 1u) << "the null status pointer completed nothing";
}

// Request 1 of three is completed with its own value 77 before the transaction is completed with
// Good. The single response must carry 77 at index 1, and Good with a null value at 0 and 2, which
// nobody had answered.
TEST_F(FlatTransactions, TransactionCompletionKeepsResultsGivenAndSendsOnce) {
    KwCmnPointer<QxServerReadTransaction> transaction = makeRead(3);
    const DataValueStruct own = int32Value(77);
    // The result is set before the completion, which closes the request; the later transaction
    // completion then has to leave it alone.
    ASSERT_EQ(QxSReadRequestSetDataValue(requestAt(transaction, 1), &own), 0u);
    unsigned int status = cUnset;
    ASSERT_EQ(QxSDataRequestComplete(requestAt(transaction, 1), &status), 0u);
    ASSERT_EQ(status, 0u);

    unsigned int result = cUnset;
    EXPECT_EQ(QxSDataTransactionComplete(handle(transaction.get()), 0, &result), 0u);
    EXPECT_EQ(result, 0u);
    // The completion of one request and that of the transaction together give one response, with
    // the results in item order.
    std::vector<ServerResponseRecord> records = TestServiceApplication::records();
    ASSERT_EQ(records.size(), 1u);
    ASSERT_EQ(records[0].dataValues.size(), 3u);
    EXPECT_EQ(records[0].dataValues[1].m_value.getInt32(), 77);
    for (size_t i : {0u, 2u}) {
        EXPECT_EQ(code(records[0].dataValues[i].m_statusCode), OpcUa_Good) << i;
        EXPECT_TRUE(records[0].dataValues[i].m_value.isNull()) << i;
    }

    // Completed: Good, nothing sent; its request list is empty (count 0, null, Good).
    result = cUnset;
    // The second completion brings a bad status, yet the result is Good and no response follows:
    // for an ended transaction the status passed has no effect.
    EXPECT_EQ(QxSDataTransactionComplete(handle(transaction.get()), OpcUa_BadTimeout, &result), 0u);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(responses(), 1u);
    // Count and list start as something other than 0 and null, so the empty answer is seen to be
    // written and not merely left over.
    unsigned int n = 7;
    void** list = reinterpret_cast<void**>(&n);
    EXPECT_EQ(QxSReadTransactionGetRequests(handle(transaction.get()), &n, &list), 0u);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(list, nullptr);
}

// Item 0 is finished with BadNotWritable first, then the transaction ends with BadOutOfService.
// The response must hold BadNotWritable, BadOutOfService, BadOutOfService: the transaction's
// status goes to the items still open.
TEST_F(FlatTransactions, TransactionCompletionWithABadStatusGivesItToTheOpenRequests) {
    KwCmnPointer<QxServerWriteTransaction> transaction = makeWrite(3);
    ASSERT_EQ(QxSWriteRequestSetStatusCode(requestAt(transaction, 0), OpcUa_BadNotWritable), 0u);
    unsigned int status = cUnset;
    // Without this completion item 0 would still be open when the transaction ends, and the test
    // would not show that a finished result is kept.
    ASSERT_EQ(QxSDataRequestComplete(requestAt(transaction, 0), &status), 0u);
    unsigned int result = cUnset;
    EXPECT_EQ(QxSDataTransactionComplete(handle(transaction.get()), OpcUa_BadOutOfService, &result), 0u);
    EXPECT_EQ(result, 0u);
    const std::vector<ServerResponseRecord> records = TestServiceApplication::records();
    ASSERT_EQ(records.size(), 1u);
    ASSERT_EQ(records[0].statusCodes.size(), 3u);
    EXPECT_EQ(code(records[0].statusCodes[0]), OpcUa_BadNotWritable);
    EXPECT_EQ(code(records[0].statusCodes[1]), OpcUa_BadOutOfService);
    EXPECT_EQ(code(records[0].statusCodes[2]), OpcUa_BadOutOfService);
    // The setter's good answer writes no error record.
    EXPECT_EQ(count(cError), 0);
}

TEST_F(FlatTransactions, RequestListHandsOutEachRequestWithAReferenceInItemOrder) {
    KwCmnPointer<QxServerReadTransaction> transaction = makeRead(4);
    // The counts are taken before the hand-out and compared afterwards, so the test does not
    // depend on how many holders a request has to begin with.
    std::vector<long> before;
    for (const KwCmnPointer<QxServerReadRequest>& request : transaction->getRequests())
        before.push_back(request->getRefCount());
    m_log.clear();
    unsigned int n = 0;
    void** list = nullptr;
    ASSERT_EQ(QxSReadTransactionGetRequests(handle(transaction.get()), &n, &list), 0u);
    EXPECT_TRUE(has(cInfo, "ReadTransaction::getRequests(...) "));
    EXPECT_EQ(count(cError), 0);
    ASSERT_EQ(n, 4u);
    for (unsigned int i = 0; i < n; ++i) {
        // The handle in the list must be the same address that handle() gives, and the id 1000 + i
        // shows that the order is that of the items.
        EXPECT_EQ(list[i], requestAt(transaction, i)) << i;
        EXPECT_EQ(QxSReadRequestGetValueIdHandle(list[i])->m_nodeId.getNumeric(), 1000u + i);
        EXPECT_EQ(transaction->getRequests()[i]->getRefCount(), before[i] + 1);
        // Every entry came with a reference of its own, which the caller gives back entry by
        // entry.
        QxBRelease(list[i]);
    }
    // The array is a separate block from the library's allocator. Releasing the entries does not
    // free it, and freeing it does not release them; a caller has to do both.
    QxFreeMemory(list);
    for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(transaction->getRequests()[i]->getRefCount(), before[i]);
    // A hand-out only looks: the transaction keeps its four requests and stays open.
    EXPECT_EQ(transaction->getRequests().size(), 4u);
    EXPECT_FALSE(transaction->isCompleted());

    // A null count or array: BadInvalidArgument after the entry record, nothing written.
    m_log.clear();
    n = cUnset;
    // The address serves as a mark: were null stored in list by a refused call, the comparison
    // below would fail.
    list = reinterpret_cast<void**>(&n);
    EXPECT_EQ(QxSReadTransactionGetRequests(handle(transaction.get()), nullptr, &list), 0x80AB0000u);
    EXPECT_EQ(QxSReadTransactionGetRequests(handle(transaction.get()), &n, nullptr), 0x80AB0000u);
    EXPECT_EQ(n, cUnset);
    EXPECT_EQ(list, reinterpret_cast<void**>(&n));
    // One entry record for each of the two refused calls. The refusal of a null pointer shows in
    // the return value and not in an error record.
    EXPECT_EQ(count(cInfo), 2);
    EXPECT_EQ(count(cError), 0);
}

// In both cases the count is 0 and the list null, so the return value alone tells them apart:
// BadOutOfMemory when requests exist but the array cannot be made, Good when there is nothing to
// hand out.
TEST_F(FlatTransactions, RequestListTellsExhaustedMemoryApartFromAnEmptyList) {
    KwCmnPointer<QxServerMethodCallTransaction> transaction = makeCall({0, 1});
    unsigned int n = 7;
    void** list = reinterpret_cast<void**>(&n);
    unsigned int answer;
    {
        // The scope holds just the one call, so the checks after it run with the ordinary
        // allocator again.
        StarvedMemory starved;
        answer = QxSMethodCallTransactionGetRequests(handle(transaction.get()), &n, &list);
    }
    EXPECT_EQ(answer, static_cast<unsigned int>(OpcUa_BadOutOfMemory));
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(list, nullptr);
    for (const KwCmnPointer<QxServerMethodCallRequest>& request : transaction->getRequests())
        EXPECT_EQ(request->getRefCount(), 1) << "no reference handed out";

    // An ended transaction: count 0, null and Good, even while the allocator gives nothing.
    unsigned int result = cUnset;
    // Ending the transaction empties its request list, so the next call needs no array and cannot
    // fail for lack of memory.
    ASSERT_EQ(QxSDataTransactionComplete(handle(transaction.get()), OpcUa_BadShutdown, &result), 0u);
    n = 7;
    {
        StarvedMemory starved;
        answer = QxSMethodCallTransactionGetRequests(handle(transaction.get()), &n, &list);
    }
    EXPECT_EQ(answer, 0u);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(list, nullptr);
}

/* The family's members as the flat interface lists them (eleven), each with
 * its entry text; a null transaction is refused after that record. */
TEST_F(FlatTransactions, RequestListFamilyMembersWriteTheirEntryRecord) {
    // The members share one signature, so a single loop can call them all through this pointer
    // type.
    typedef unsigned int (*GetRequests)(void*, unsigned int*, void***);
    const std::vector<std::pair<GetRequests, const char*>> members = {
        {QxSReadTransactionGetRequests, "ReadTransaction::getRequests(...) "},
        {QxSWriteTransactionGetRequests, "WriteTransaction::getRequests(...) "},
        {QxSMethodCallTransactionGetRequests, "MethodCallTransaction::getRequests(...) "},
        {QxSHistoryReadRawTransactionGetRequests, "HistoryReadRawTransaction::getRequests(...) "},
        {QxSHistoryReadProcessedTransactionGetRequests, "HistoryReadProcessedTransaction::getRequests(...) "},
        {QxSHistoryReadEventTransactionGetRequests, "HistoryReadEventTransaction::getRequests(...) "},
        {QxSBrowseTransactionGetRequests, "BrowseTransaction::getRequests(...) "},
        {QxSBrowseNextTransactionGetRequests, "BrowseNextTransaction::getRequests(...) "},
        {QxSTranslateBrowsePathsToNodeIdsTransactionGetRequests,
         "TranslateBrowsePathsToNodeIdsTransaction::getRequests(...) "},
        {QxSCreateMonitoredItemsTransactionGetRequests, "CreateMonitoredItemsTransaction::getRequests(...) "},
        {QxSModifyMonitoredItemsTransactionGetRequests, "ModifyMonitoredItemsTransaction::getRequests(...) "},
    };
    // Guards the table itself: a family member that is added or dropped has to be entered here, in
    // the export list, and in both numbers.
    ASSERT_EQ(members.size(), 11u);
    for (const auto& member : members) {
        m_log.clear();
        unsigned int n = cUnset;
        void** list = nullptr;
        // The null transaction gets BadInvalidArgument here, unlike QxSDataTransactionComplete,
        // which answers a null transaction with BadInternalError.
        EXPECT_EQ(member.first(nullptr, &n, &list), 0x80AB0000u) << member.second;
        EXPECT_TRUE(has(cInfo, member.second)) << member.second;
        EXPECT_EQ(n, cUnset);
    }
    // The export list holds these eleven and nothing else.
    std::ifstream exports(std::string(OSTRIK_TEST_SOURCE_DIR) + "/../capi/exports/requestlists.txt");
    // Blank lines and those that begin with '#' are skipped, the others count as names. If the
    // file cannot be opened the list stays empty, and the comparison with 11 fails.
    std::vector<std::string> names;
    for (std::string line; std::getline(exports, line);)
        if (!line.empty() && line[0] != '#') names.push_back(line);
    EXPECT_EQ(names.size(), 11u);
}

/* Every member of the DiagnosticInfo family over a request of its kind: null
 * answers, the handle pointing at what the setter copied, and the
 * transaction's counter of that kind following the record. */
TEST_F(FlatTransactions, DiagnosticInfoFamilyCopiesAndCountsPerKind) {
    // Getters answer a pointer to the record inside the request, setters take one to copy from;
    // both have the same form for every kind, so one loop covers the family.
    typedef DiagnosticInfoStruct* (*Getter)(void*);
    typedef unsigned int (*Setter)(void*, const DiagnosticInfoStruct*);
    KwCmnPointer<QxServerReadTransaction> read = makeRead(1);
    KwCmnPointer<QxServerWriteTransaction> write = makeWrite(1);
    KwCmnPointer<QxServerMethodCallTransaction> call = makeCall({0});
    // This transaction and the browse and translate ones are made directly and never enter m_made,
    // so the test has to end them itself before it returns.
    KwCmnPointer<QxServerHistoryReadRawTransaction> history(new QxServerHistoryReadRawTransaction(
        static_cast<tagEnumTimestampsToReturn>(2), false, m_session.get(), nullptr, nullptr, 1, nullptr, 0, 0));
    // The three kinds of history request are built on the one raw transaction. None is added to
    // its request list: the transaction given to the constructor is enough for the counter to
    // follow.
    KwCmnPointer<QxServerHistoryReadRawRequest> raw(new QxServerHistoryReadRawRequest(history.get()));
    KwCmnPointer<QxServerHistoryReadProcessedRequest> processed(
        new QxServerHistoryReadProcessedRequest(history.get()));
    KwCmnPointer<QxServerHistoryReadEventRequest> event(new QxServerHistoryReadEventRequest(history.get()));
    KwCmnPointer<QxServerBrowseTransaction> browse(
        new QxServerBrowseTransaction(m_session.get(), nullptr, nullptr, 1, nullptr, 0, 0));
    KwCmnPointer<QxServerBrowseRequest> browseRequest(new QxServerBrowseRequest(browse.get()));
    KwCmnPointer<QxServerTranslateBrowsePathsToNodeIdsTransaction> translate(
        new QxServerTranslateBrowsePathsToNodeIdsTransaction(m_session.get(), nullptr, nullptr, 1, nullptr, 0, 0));
    KwCmnPointer<QxServerTranslateBrowsePathsToNodeIdsRequest> translateRequest(
        new QxServerTranslateBrowsePathsToNodeIdsRequest(translate.get()));

    struct Member {
        const char* kind;
        Getter get;
        Setter set;
        void* request;
        QxServerDataTransaction* transaction;
        // The index of the transaction's counter for this kind. The three history kinds share 5; 0
        // is used for the service's own record and 4 for input arguments, which other tests cover.
        unsigned int counter;
    };
    const std::vector<Member> members = {
        {"read", QxSReadRequestGetDiagnosticInfoHandle, QxSReadRequestSetDiagnosticInfo, requestAt(read, 0),
         read.get(), 1},
        {"write", QxSWriteRequestGetDiagnosticInfoHandle, QxSWriteRequestSetDiagnosticInfo, requestAt(write, 0),
         write.get(), 2},
        {"method call", QxSMethodCallRequestGetDiagnosticInfoHandle, QxSMethodCallRequestSetDiagnosticInfo,
         requestAt(call, 0), call.get(), 3},
        {"history raw", QxSHistoryReadRawRequestGetDiagnosticInfoHandle, QxSHistoryReadRawRequestSetDiagnosticInfo,
         handle(raw.get()), history.get(), 5},
        {"history processed", QxSHistoryReadProcessedRequestGetDiagnosticInfoHandle,
         QxSHistoryReadProcessedRequestSetDiagnosticInfo, handle(processed.get()), history.get(), 5},
        {"history event", QxSHistoryReadEventRequestGetDiagnosticInfoHandle,
         QxSHistoryReadEventRequestSetDiagnosticInfo, handle(event.get()), history.get(), 5},
        {"browse", QxSBrowseBaseRequestGetDiagnosticInfoHandle, QxSBrowseBaseRequestSetDiagnosticInfo,
         handle(browseRequest.get()), browse.get(), 6},
        {"translate", QxSTranslateBrowsePathsToNodeIdsRequestGetDiagnosticInfoHandle,
         QxSTranslateBrowsePathsToNodeIdsRequestSetDiagnosticInfo, handle(translateRequest.get()), translate.get(),
         8},
    };
    ASSERT_EQ(members.size(), 8u);
    const DiagnosticInfoStruct info = someInfo(OpcUa_BadTypeMismatch);
    const DiagnosticInfoStruct empty;
    for (const Member& m : members) {
        SCOPED_TRACE(m.kind);
        EXPECT_EQ(m.get(nullptr), nullptr);
        EXPECT_EQ(m.set(nullptr, &info), 0x80020000u);
        EXPECT_EQ(m.set(m.request, nullptr), 0x80020000u);
        // The count is read anew for each member because the history kinds share a counter, and
        // what matters is the change from here.
        const int before = m.transaction->getDiagnosticCounter(m.counter);
        EXPECT_EQ(m.set(m.request, &info), 0u);
        // Set a second time on purpose: replacing one filled record by another must not count
        // again. From 0 the counter goes to 1, stays at 1, and the empty record below brings it
        // back to 0.
        EXPECT_EQ(m.set(m.request, &info), 0u);
        DiagnosticInfoStruct* held = m.get(m.request);
        ASSERT_NE(held, nullptr);
        // The request keeps a copy, so the caller's record may change or go away after the call.
        EXPECT_NE(held, &info);
        EXPECT_EQ(code(held->m_innerStatusCode), OpcUa_BadTypeMismatch);
        EXPECT_EQ(m.transaction->getDiagnosticCounter(m.counter), before + 1) << "counted once";
        EXPECT_EQ(m.set(m.request, &empty), 0u);
        EXPECT_EQ(m.transaction->getDiagnosticCounter(m.counter), before);
    }
    EXPECT_TRUE(m_log.records().empty()) << "the family writes no record";
    // Ends the three transactions made by hand, the same way TearDown ends those in m_made.
    for (KwCmnPointer<QxServerDataTransaction> other :
         {KwCmnPointer<QxServerDataTransaction>(history.get()), KwCmnPointer<QxServerDataTransaction>(browse.get()),
          KwCmnPointer<QxServerDataTransaction>(translate.get())})
        other->complete_API(QxStatus(OpcUa_BadShutdown));
}

// Made with a null audit entry id, which must come out as an empty string and not as a null
// pointer. The string is handed out as a block that the caller frees.
TEST_F(FlatTransactions, TransactionFieldsSessionStringTableAndAuditEntryId) {
    KwCmnPointer<QxServerReadTransaction> transaction = makeRead(1, 0, 2, nullptr);
    void* t = handle(transaction.get());
    char* audit = nullptr;
    ASSERT_EQ(QxSDataTransactionGetAuditEntryId(t, &audit), 0u);
    ASSERT_NE(audit, nullptr);
    EXPECT_STREQ(audit, "");
    QxFreeMemory(audit);
    {
        StarvedMemory starved;
        // Starts as a non-null address so that the null written on exhausted memory can be seen.
        // The caller then has nothing to free.
        audit = reinterpret_cast<char*>(&t);
        EXPECT_EQ(QxSDataTransactionGetAuditEntryId(t, &audit), static_cast<unsigned int>(OpcUa_BadOutOfMemory));
        EXPECT_EQ(audit, nullptr);
    }

    unsigned int value = cUnset;
    EXPECT_EQ(QxSDataTransactionGetClientRequestHandle(t, &value), 0u);
    EXPECT_EQ(value, 42u);
    EXPECT_EQ(QxSDataTransactionGetDiagnosticsToReturn(t, &value), 0u);
    EXPECT_EQ(value, 0x3FFu);
    double maxAge = 0;
    EXPECT_EQ(QxSReadTransactionGetMaxAge(t, &maxAge), 0u);
    EXPECT_EQ(maxAge, 250.0);
    EXPECT_EQ(QxSReadTransactionGetTimestampToReturn(t, &value), 0u);
    EXPECT_EQ(value, 2u);

    void* session = nullptr;
    // The session has other holders, among them the fixture, so the hand-out is measured against
    // the count found here.
    const long sessionRefs = m_session->getRefCount();
    ASSERT_EQ(QxSDataTransactionGetSession(t, &session), 0u);
    EXPECT_EQ(session, handle(m_session.get()));
    EXPECT_EQ(m_session->getRefCount(), sessionRefs + 1);
    QxBRelease(session);

    // The table handed out, set back (held already: one reference kept), replaced, refused.
    void* table = nullptr;
    ASSERT_EQ(QxSDataTransactionGetStringTable(t, &table), 0u);
    ASSERT_NE(table, nullptr);
    // Turns the handle back the way handle() made it, through ApiObject* first.
    QxStringTable* held = static_cast<QxStringTable*>(static_cast<ApiObject*>(table));
    // One reference belongs to the transaction and one to the hand-out.
    EXPECT_EQ(held->getRefCount(), 2);
    // Setting the table the transaction already holds must neither add a reference nor lose the
    // one it has, so the count stays at 2.
    EXPECT_EQ(QxSDataTransactionSetStringTable(t, table), 0u);
    EXPECT_EQ(held->getRefCount(), 2);
    KwCmnPointer<QxStringTable> other(new QxStringTable());
    // The transaction lets go of the old table, which leaves the hand-out's reference, and takes
    // one on the new table in addition to the test's own.
    EXPECT_EQ(QxSDataTransactionSetStringTable(t, handle(other.get())), 0u);
    EXPECT_EQ(held->getRefCount(), 1);
    EXPECT_EQ(other->getRefCount(), 2);
    // Null is refused and does not clear the table: the transaction still holds the one set
    // before.
    EXPECT_EQ(QxSDataTransactionSetStringTable(t, nullptr), 0x80AB0000u);
    EXPECT_EQ(transaction->getStringTable().get(), other.get());
    // Gives back the reference of the hand-out, by now the last one on the old table.
    QxBRelease(table);

    const DiagnosticInfoStruct info = someInfo();
    EXPECT_EQ(QxSDataTransactionSetServiceDiagnostics(t, &info), 0u);
    EXPECT_EQ(code(QxSDataTransactionGetServiceDiagnosticsHandle(t)->m_innerStatusCode), OpcUa_BadTimeout);
    // Counter 0 belongs to the service's own diagnostic record, apart from those of the single
    // requests.
    EXPECT_EQ(transaction->getDiagnosticCounter(0), 1);
    EXPECT_EQ(QxSDataTransactionSetServiceDiagnostics(t, nullptr), 0x80020000u);
}

// The Read is made at tick 1000 with a timeout hint of 100. At 1000 it is not cancelled; at 1150
// the hint has run out and both the request and the transaction report it.
TEST_F(FlatTransactions, CancelledAfterTheTimeoutHintAndWithoutTransaction) {
    KwCmnPointer<QxServerReadTransaction> transaction = makeRead(2, 100);
    unsigned char cancelled = 9;
    EXPECT_EQ(QxSDataRequestIsCancelled(requestAt(transaction, 0), &cancelled), 0u);
    EXPECT_EQ(cancelled, 0);
    g_tick += 150;
    EXPECT_EQ(QxSDataRequestIsCancelled(requestAt(transaction, 0), &cancelled), 0u);
    EXPECT_EQ(cancelled, 1);
    EXPECT_EQ(QxSDataTransactionIsCancelled(handle(transaction.get()), &cancelled), 0u);
    EXPECT_EQ(cancelled, 1);
    // Nothing but the two queries ran since the tick moved, so asking is what found the timeout
    // and sent the Cancel response; the second query did not send another.
    const std::vector<ServerResponseRecord> records = TestServiceApplication::records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].kind, ServerResponseRecord::Cancel);
    // Completing afterwards still completes, and sends nothing more.
    unsigned int status = cUnset;
    EXPECT_EQ(QxSDataRequestComplete(requestAt(transaction, 0), &status), 0u);
    EXPECT_EQ(QxSDataRequestComplete(requestAt(transaction, 1), &status), 0u);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(responses(), 1u);

    // A request without a transaction counts as cancelled, since no call waits for it. Completing
    // it returns 0, but the status says BadNothingToDo.
    KwCmnPointer<QxServerReadRequest> alone(new QxServerReadRequest());
    EXPECT_EQ(QxSDataRequestIsCancelled(handle(alone.get()), &cancelled), 0u);
    EXPECT_EQ(cancelled, 1);
    EXPECT_EQ(QxSDataRequestComplete(handle(alone.get()), &status), 0u);
    EXPECT_EQ(status, static_cast<unsigned int>(OpcUa_BadNothingToDo));
}

// Each row gives the timestamps asked for, the attribute read and which stamps are null at the
// start, then what must become of each side. The source side survives only for the Value
// attribute, 13; for 4 it is cleared even when both are asked for.
TEST_F(FlatTransactions, UpdateTimeStampsTable) {
    const DateTimeStruct set = DateTimeStruct::utcNow();
    struct Case {
        unsigned int timestamps;
        unsigned int attribute;
        bool sourceNull, serverNull;
        // Expected: 0 cleared, 1 kept as set, 2 now (not null, not the old value)
        int source, server;
        // Picoseconds follow their side: cleared to 0 with it, but left at 11 or 12 when the stamp
        // is kept or filled in with the present time.
        bool sourcePicosKept, serverPicosKept;
    };
    // In the fifth row, for example, both stamps are wanted for DisplayName and both are null. The
    // source side ends null with picoseconds 0, the server side gets the present time and keeps
    // its 12.
    const std::vector<Case> cases = {
        {0, 13, true, false, 2, 0, true, false},   // Source on Value: source now, server side 0
        {0, 13, false, false, 1, 0, true, false},  // a set source timestamp is kept
        {1, 4, false, true, 0, 2, false, true},    // Server on DisplayName: server now, source side 0
        {2, 4, false, false, 0, 1, false, true},   // Both on DisplayName: server kept, source side 0
        {2, 4, true, true, 0, 2, false, true},     // ... a null server timestamp becomes now
        {2, 13, true, false, 2, 1, true, true},    // Both on Value: the null one now
        {3, 13, false, false, 0, 0, false, false}, // Neither: all four 0
        {7, 13, false, false, 0, 0, false, false}, // any other value as Neither
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "timestamps " << c.timestamps << " attribute " << c.attribute
                                        << " null " << c.sourceNull << c.serverNull);
        // No items are needed, because the function works on the record and attribute passed to it
        // and takes just the timestamps choice from the transaction.
        KwCmnPointer<QxServerReadTransaction> transaction = makeRead(0, 0, c.timestamps);
        DataValueStruct value;
        if (!c.sourceNull) value.m_sourceTimestamp = set;
        if (!c.serverNull) value.m_serverTimestamp = set;
        // Two different values, neither of them 0, so that a cleared side, a kept side and two
        // sides mixed up all look different.
        value.m_sourcePicoseconds = 11;
        value.m_serverPicoseconds = 12;
        unsigned int status = cUnset;
        EXPECT_EQ(QxSReadTransactionUpdateTimeStamps(handle(transaction.get()), &value, c.attribute, &status), 0u);
        EXPECT_EQ(status, 0u);
        // A stamp expected to be "now" may equal the set value if the clock has not moved since,
        // so the test asks for not earlier. The row started it as null, so the check for null
        // proves it was filled in.
        const auto check = [&](const DateTimeStruct& stamp, int expected) {
            if (expected == 0) {
                EXPECT_TRUE(stamp.isNull());
            } else if (expected == 1) {
                EXPECT_EQ(stamp.getValue(), set.getValue());
            } else {
                EXPECT_GE(stamp.getValue(), set.getValue());
                EXPECT_FALSE(stamp.isNull());
            }
        };
        check(value.m_sourceTimestamp, c.source);
        check(value.m_serverTimestamp, c.server);
        EXPECT_EQ(value.m_sourcePicoseconds, c.sourcePicosKept ? 11 : 0);
        EXPECT_EQ(value.m_serverPicoseconds, c.serverPicosKept ? 12 : 0);
    }
}

TEST_F(FlatTransactions, ReadAndWriteItemsResultsAndNodes) {
    KwCmnPointer<QxServerReadTransaction> read = makeRead(1);
    void* request = requestAt(read, 0);
    const DataValueStruct value = int32Value(5);
    ASSERT_EQ(QxSReadRequestSetDataValue(request, &value), 0u);
    // A null value is refused without touching the result given before, which is then still 5.
    EXPECT_EQ(QxSReadRequestSetDataValue(request, nullptr), 0x80AB0000u);
    EXPECT_EQ(QxSReadRequestGetDataValueHandle(request)->m_value.getInt32(), 5) << "the result kept";
    // The node getters make the address space root when there is none; it goes again at the end.
    struct RootGone {
        ~RootGone() {
            if (made) QxServerAddressSpaceRoot::destroy();
        }
        // Evaluated here, before the first node getter runs, so the destructor removes the root
        // only if this test brought it about and leaves one that was there before.
        bool made = QxServerAddressSpaceRoot::m_instance.isNull();
    } rootGone;
    // The variable's own address is a convenient non-null start value: it shows that the getter
    // really stores null for an unknown node.
    void* node = &node;
    EXPECT_EQ(QxSReadRequestGetNode(request, &node), 0u);
    EXPECT_EQ(node, nullptr) << "no such node: null and Good";
    KwCmnPointer<QxServerVariable> variable(new QxServerVariable());
    // The same id that makeRead gives its first item, so the getter, which found nothing before,
    // must find this variable now.
    variable->m_nodeId.setNumeric_API(1, 1000);
    ASSERT_EQ(code(QxServerAddressSpaceRoot::instance()->addNode(variable.get())), OpcUa_Good);
    // Counted after addNode, because the address space may hold the variable too; the getter's
    // hand-out has to add exactly one.
    const long references = variable->getRefCount();
    EXPECT_EQ(QxSReadRequestGetNode(request, &node), 0u);
    EXPECT_EQ(node, handle(variable.get()));
    EXPECT_EQ(variable->getRefCount(), references + 1);
    QxBRelease(node);

    KwCmnPointer<QxServerWriteTransaction> write = makeWrite(1);
    void* w = requestAt(write, 0);
    // The handle is the request's own write value and not a copy, so it is compared by address.
    EXPECT_EQ(QxSWriteRequestGetWriteValueHandle(w), write->getRequests()[0]->getWriteValueHandle_API());
    unsigned int status = cUnset;
    EXPECT_EQ(QxSWriteRequestGetStatusCode(w, &status), 0u);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(QxSWriteRequestSetStatusCode(w, OpcUa_BadNotWritable), 0u);
    EXPECT_EQ(QxSWriteRequestGetStatusCode(w, &status), 0u);
    EXPECT_EQ(status, static_cast<unsigned int>(OpcUa_BadNotWritable));
    // The write request was given no node id, so there is no node to find; that is again null with
    // Good and no error.
    node = &node;
    EXPECT_EQ(QxSWriteRequestGetNode(w, &node), 0u);
    EXPECT_EQ(node, nullptr);
    EXPECT_EQ(count(cError), 0);
}

// Runs through the setters of one request, each call building on the state the one before left.
// Outputs, input results and input diagnostics are each replaced as a whole, never merged with
// what was there.
TEST_F(FlatTransactions, MethodCallResultsReplacedAsAWhole) {
    KwCmnPointer<QxServerMethodCallTransaction> transaction = makeCall({0, 2});
    void* none = requestAt(transaction, 0);
    void* two = requestAt(transaction, 1);
    // A request without inputs answers null and not an empty array, so a caller has to check
    // before it walks the list.
    EXPECT_EQ(QxSMethodCallRequestGetInputArgumentsHandle(none), nullptr);
    ValueStruct** inputs = QxSMethodCallRequestGetInputArgumentsHandle(two);
    ASSERT_NE(inputs, nullptr);
    EXPECT_EQ(inputs[1]->getInt32(), 1);
    // The list ends with a null entry behind the last argument, so it can be walked without
    // knowing the count.
    EXPECT_EQ(inputs[2], nullptr);
    EXPECT_EQ(QxSMethodCallRequestGetObjectIdHandle(two)->getNumeric(), 5u);
    EXPECT_EQ(QxSMethodCallRequestGetMethodIdHandle(two)->getNumeric(), 6u);

    // The setters are checked on the object itself, since the flat calls used here set these
    // results without reading them back.
    QxServerMethodCallRequest* core = transaction->getRequests()[1].get();
    ValueStruct a, b;
    a.setInt32(8);
    b.setString("out");
    const ValueStruct* outputs[] = {&a, &b};
    EXPECT_EQ(QxSMethodCallRequestSetOutputArguments(two, 2, outputs), 0u);
    ASSERT_EQ(core->getOutputArgumentCount(), 2u);
    EXPECT_NE(core->getOutputArguments()[0], &a) << "a copy";
    EXPECT_EQ(core->getOutputArguments()[0]->getInt32(), 8);
    EXPECT_EQ(core->getOutputArguments()[2], nullptr);
    // Count 0 allows a null list and is the way to clear the outputs. The array remains, holding
    // just the closing null entry.
    EXPECT_EQ(QxSMethodCallRequestSetOutputArguments(two, 0, nullptr), 0u);
    EXPECT_EQ(core->getOutputArgumentCount(), 0u);
    ASSERT_NE(core->getOutputArguments(), nullptr);
    EXPECT_EQ(core->getOutputArguments()[0], nullptr) << "an empty list";
    // A null list with a count: refused, nothing changed; a null entry: refused, no outputs.
    EXPECT_EQ(QxSMethodCallRequestSetOutputArguments(two, 2, outputs), 0u);
    EXPECT_EQ(QxSMethodCallRequestSetOutputArguments(two, 1, nullptr), 0x80AB0000u);
    EXPECT_EQ(core->getOutputArgumentCount(), 2u);
    // The first entry is good and the second null. Nothing is kept of the good one and the two
    // outputs from before are gone as well, unlike the null list above, which changes nothing.
    const ValueStruct* holed[] = {&a, nullptr};
    EXPECT_EQ(QxSMethodCallRequestSetOutputArguments(two, 2, holed), 0x80AB0000u);
    EXPECT_EQ(core->getOutputArgumentCount(), 0u);
    unsigned int status = cUnset;
    EXPECT_EQ(QxSMethodCallRequestGetStatusCode(two, &status), 0u);
    EXPECT_EQ(status, 0x80AB0000u) << "the client learns the outputs are missing";
    // The refused list left its bad status in the request; it is put back to Good before the
    // remaining setters are tried.
    EXPECT_EQ(QxSMethodCallRequestSetStatusCode(two, 0), 0u);

    const unsigned int results[] = {OpcUa_Good, OpcUa_BadTypeMismatch};
    EXPECT_EQ(QxSMethodCallRequestSetInputReturns(two, 2, results), 0u);
    ASSERT_EQ(core->getInputArgumentResultCount(), 2u);
    EXPECT_EQ(code(core->getInputArgumentResults()[1]), OpcUa_BadTypeMismatch);
    m_log.clear();
    // A null array with a count of 1 is refused and the two results set before stay, which the
    // response at the end confirms.
    EXPECT_EQ(QxSMethodCallRequestSetInputReturns(two, 1, nullptr), 0x80AB0000u);
    EXPECT_EQ(core->getInputArgumentResultCount(), 2u);
    EXPECT_TRUE(has(cError, "Error result from API call MethodCallRequest::setInputReturns() BadInvalidArgument"));

    // Input argument diagnostics: two, then none: both cleared and the transaction told.
    const DiagnosticInfoStruct first = someInfo(), second = someInfo(OpcUa_BadTypeMismatch);
    const DiagnosticInfoStruct* infos[] = {&first, &second};
    EXPECT_EQ(QxSMethodCallRequestSetInputArgumentDiagnosticInfos(two, 2, infos), 0u);
    // The counter rises by one for the request, not by one for each of its two records.
    EXPECT_EQ(transaction->getDiagnosticCounter(4), 1);
    unsigned int held = 0;
    DiagnosticInfoStruct* records = nullptr;
    core->getInputArgumentDiagnosticInfos(&held, &records);
    ASSERT_EQ(held, 2u);
    EXPECT_EQ(code(records[1].m_innerStatusCode), OpcUa_BadTypeMismatch);
    EXPECT_EQ(QxSMethodCallRequestSetInputArgumentDiagnosticInfos(two, 0, nullptr), 0u);
    core->getInputArgumentDiagnosticInfos(&held, &records);
    EXPECT_EQ(held, 0u);
    EXPECT_EQ(records, nullptr);
    EXPECT_EQ(transaction->getDiagnosticCounter(4), 0);
    EXPECT_EQ(QxSMethodCallRequestSetInputArgumentDiagnosticInfos(two, 1, nullptr), 0x80AB0000u);
    // The list is refused although its first record is filled: the request stays without records,
    // and the counter must not have risen for the first one.
    const DiagnosticInfoStruct* holedInfos[] = {&first, nullptr};
    EXPECT_EQ(QxSMethodCallRequestSetInputArgumentDiagnosticInfos(two, 2, holedInfos), 0x80AB0000u);
    core->getInputArgumentDiagnosticInfos(&held, &records);
    EXPECT_EQ(held, 0u);
    EXPECT_EQ(transaction->getDiagnosticCounter(4), 0);

    // The response carries what the request holds.
    status = cUnset;
    // The outputs are set once more because the list with the null entry had emptied them.
    EXPECT_EQ(QxSMethodCallRequestSetOutputArguments(two, 2, outputs), 0u);
    // The first completion leaves the second request open and sends nothing; the next one is the
    // last and sends both results in one response.
    EXPECT_EQ(QxSDataRequestComplete(none, &status), 0u);
    EXPECT_EQ(QxSDataRequestComplete(two, &status), 0u);
    const std::vector<ServerResponseRecord> responses = TestServiceApplication::records();
    ASSERT_EQ(responses.size(), 1u);
    ASSERT_EQ(responses[0].callResults.size(), 2u);
    ASSERT_EQ(responses[0].callResults[1].m_noOfOutputArguments, 2u);
    EXPECT_EQ(responses[0].callResults[1].m_outputArguments[0].getInt32(), 8);
    EXPECT_EQ(responses[0].callResults[1].m_noOfInputArgumentResults, 2u);
}

/* Exhausted memory while the input argument results are set leaves no count
 * over a missing array: the response then carries none, not a count the
 * encoder would walk past a null block. */
TEST_F(FlatTransactions, InputReturnsWithoutMemoryLeaveNoCount) {
    KwCmnPointer<QxServerMethodCallTransaction> transaction = makeCall({2});
    void* request = requestAt(transaction, 0);
    const unsigned int results[] = {OpcUa_Good, OpcUa_BadTypeMismatch};
    // Set once while there is memory, so that the failing call finds an older array and count
    // which it has to drop together.
    ASSERT_EQ(QxSMethodCallRequestSetInputReturns(request, 2, results), 0u);
    unsigned int answer;
    {
        StarvedMemory starved;
        answer = QxSMethodCallRequestSetInputReturns(request, 2, results);
    }
    EXPECT_EQ(answer, static_cast<unsigned int>(OpcUa_BadOutOfMemory));
    EXPECT_TRUE(has(cError, "Error result from API call MethodCallRequest::setInputReturns() BadOutOfMemory"));
    QxServerMethodCallRequest* core = transaction->getRequests()[0].get();
    // Count and array go together: 0 with null, not the old 2 over a missing array.
    EXPECT_EQ(core->getInputArgumentResultCount(), 0u);
    EXPECT_EQ(core->getInputArgumentResults(), nullptr);
    unsigned int status = cUnset;
    EXPECT_EQ(QxSDataRequestComplete(request, &status), 0u);
    const std::vector<ServerResponseRecord> records = TestServiceApplication::records();
    ASSERT_EQ(records.size(), 1u);
    ASSERT_EQ(records[0].callResults.size(), 1u);
    EXPECT_EQ(records[0].callResults[0].m_noOfInputArgumentResults, 0u);
    // The failure is also stored as the request's status, so the completion sends it on to the
    // client though the caller did nothing about the answer.
    EXPECT_EQ(records[0].callResults[0].m_statusCode, static_cast<unsigned int>(OpcUa_BadOutOfMemory));
}

/* Threads complete one transaction's requests through the flat functions
 * while another completes the transaction: exactly one response, and every
 * reference the hand-outs gave is back (each request then held by the test
 * alone, the transaction by the test alone). */
TEST_F(FlatTransactions, CompletionsRacingTransactionCompleteSendOnceAndReleaseEverything) {
    // Twelve requests over three workers give each worker four: worker 1, for example, takes the
    // indices 1, 4, 7 and 10. No two workers meet on a request, so a refused completion can come
    // only from the racing transaction.
    constexpr unsigned int kRequests = 12;
    constexpr int kWorkers = 3;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        TestServiceApplication::reset();
        KwCmnPointer<QxServerWriteTransaction> transaction = makeWrite(kRequests);
        // A copy of the list, which keeps the requests alive after the transaction has let go of
        // them and lets their reference counts be read at the end.
        std::vector<KwCmnPointer<QxServerWriteRequest>> watched = transaction->getRequests();
        void* t = handle(transaction.get());
        // A starting gate for four threads, the three workers and the one that ends the
        // transaction. Each counts itself in and waits for the others, so that the completions
        // really overlap.
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        // The worker number is captured by value, since the loop variable moves on while the
        // threads start; the rest is captured by reference and outlives the join.
        for (int w = 0; w < kWorkers; ++w)
            threads.emplace_back([&, w] {
                unsigned int n = 0;
                void** list = nullptr;
                // Fetched before the gate opens. Fetched later, the list might already be empty,
                // and the worker would have nothing to race with.
                EXPECT_EQ(QxSWriteTransactionGetRequests(t, &n, &list), 0u);
                ++ready;
                while (ready < kWorkers + 1) std::this_thread::yield();
                for (unsigned int i = static_cast<unsigned int>(w); i < n; i += kWorkers) {
                    unsigned int status = cUnset;
                    EXPECT_EQ(QxSDataRequestComplete(list[i], &status), 0u);
                    // Either side may win a request: Good if this worker completed it,
                    // BadNothingToDo if the transaction's completion came first.
                    EXPECT_TRUE(status == 0u || status == static_cast<unsigned int>(OpcUa_BadNothingToDo)) << status;
                }
                // The hand-out gave this worker references to all twelve requests, not just to the
                // four it completed, so all of them go back.
                for (unsigned int i = 0; i < n; ++i) QxBRelease(list[i]);
                QxFreeMemory(list);
            });
        threads.emplace_back([&] {
            ++ready;
            while (ready < kWorkers + 1) std::this_thread::yield();
            unsigned int result = cUnset;
            EXPECT_EQ(QxSDataTransactionComplete(t, OpcUa_BadTimeout, &result), 0u);
            EXPECT_EQ(result, 0u);
        });
        // The records and reference counts below are read only after every thread has finished.
        for (std::thread& thread : threads) thread.join();

        const std::vector<ServerResponseRecord> records = TestServiceApplication::records();
        ASSERT_EQ(records.size(), 1u);
        // Twelve results, whichever thread finished each item; which status an item carries
        // depends on the race and is not checked.
        ASSERT_EQ(records[0].statusCodes.size(), kRequests);
        EXPECT_TRUE(transaction->isCompleted());
        EXPECT_TRUE(transaction->getRequests().empty());
        for (const KwCmnPointer<QxServerWriteRequest>& request : watched) {
            EXPECT_EQ(request->getRequestState_API(), RequestState_Completed);
            EXPECT_EQ(request->getRefCount(), 1) << "only the test's own reference";
        }
        watched.clear();
        // Drops the fixture's reference, so the count of 1 below is that of the local pointer.
        // TearDown then no longer deals with this transaction.
        m_made.clear();
        EXPECT_EQ(transaction->getRefCount(), 1);
    }
}

/* A handler looking at a Browse call's requests again and again while the
 * call ends on another thread: every look answers Good, with all the
 * requests or with none, never exhausted memory for the ended call's list. */
TEST_F(FlatTransactions, BrowseRequestListHandedOutWhileTheTransactionEnds) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        TestServiceApplication::reset();
        // Made directly and not entered in m_made; the completion further down ends it within the
        // round.
        KwCmnPointer<QxServerBrowseTransaction> transaction(
            new QxServerBrowseTransaction(m_session.get(), nullptr, &g_stackContext, 45, nullptr, 0, 0));
        m_session->onStartAsyncRequestProcessing(transaction.get());
        for (int i = 0; i < 4; ++i)
            ASSERT_EQ(code(transaction->addRequest(new QxServerBrowseRequest(transaction.get()))), OpcUa_Good);
        void* t = handle(transaction.get());
        // Set after the first look has returned, so the transaction does not end before the other
        // thread is at work.
        std::atomic<bool> started{false};
        std::thread looker([&] {
            // The limit keeps the loop finite should the empty list never appear; normally the
            // break ends it.
            for (int pass = 0; pass < 2000; ++pass) {
                unsigned int n = 0;
                void** list = nullptr;
                EXPECT_EQ(QxSBrowseTransactionGetRequests(t, &n, &list), 0u);
                started = true;
                for (unsigned int i = 0; i < n; ++i) QxBRelease(list[i]);
                // Reached for the empty answer as well, where the list is null.
                QxFreeMemory(list);
                // An empty list means the transaction has ended, and it does not fill again, so
                // further looks would show nothing new.
                if (n == 0) break;
            }
        });
        while (!started) std::this_thread::yield();
        unsigned int result = cUnset;
        EXPECT_EQ(QxSDataTransactionComplete(t, OpcUa_BadShutdown, &result), 0u);
        // The lambda refers to locals of this round, so the thread has to end before they go.
        looker.join();
        EXPECT_EQ(responses(), 1u);
        EXPECT_TRUE(transaction->getRequestArray().empty());
    }
}

}  // namespace

}  // namespace transactions_test
