/* Service transactions: completion counting, forced completion, states,
 * cancellation and timeouts, diagnostic counters, Read stamping, Write and
 * Call results, empty callback slots, and completions from several threads. */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <type_traits>

#include "capi/QxDiagnosticInfo.h"
#include "core/application/qxlocalizedtextmanager.h"
#include "core/server/qxserverdiagnostics.h"
#include "core/server/qxserverhistoryreadtransaction.h"
#include "library_marked_running.h"
#include "nalto_thread.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "tests/utils/log_capture.h"
#include "tests/utils/test_service_application.h"
#include "test_status.h"

namespace transaction_test {

namespace {

// The address of a temporary, valid for the full expression.
template <class T>
const T* Ptr(const T& value) {
    return &value;
}

// The chosen tick: the library's threads read it while the test sets it.
std::atomic<uint64_t> g_tick{1000};
uint64_t testTick() { return g_tick; }

int g_stackContext;

// A record of that level whose source is the file stem (with its line) and whose text is message.
bool hasRecord(LogCapture& log, unsigned int level, const std::string& source, const std::string& message) {
    for (const CapturedRecord& record : log.records())
        if (record.level == level && record.source.rfind(source + "(", 0) == 0 && record.message == message)
            return true;
    return false;
}  // its address stands for the stack's handle of a pending call

class TransactionTest : public ::testing::Test {
protected:
    // Its objects are built by hand, not through QxInit.
    LibraryMarkedRunning m_running;
    void SetUp() override {
        QxServerDataTransaction::m_TransactionSync = new NaltoUtil::Sync();
        TestServiceApplication::install();
        m_session = new QxServerSession();
        m_session->setSessionNumber(7);
        m_session->setActivated(true);
        g_tick = 1000;
        NaltoUtil::Timer::setTickSource(&testTick);
    }
    void TearDown() override {
        // A transaction and its requests hold each other until it completes.
        for (KwCmnPointer<QxServerReadTransaction>& transaction : m_made)
            transaction->complete_API(QxStatus(OpcUa_BadShutdown));
        m_made.clear();
        NaltoUtil::Timer::setTickSource(nullptr);
        TestServiceApplication::uninstall();
        m_session = nullptr;
        delete QxServerDataTransaction::m_TransactionSync;
        QxServerDataTransaction::m_TransactionSync = nullptr;
    }

    KwCmnPointer<QxServerReadTransaction> makeRead(unsigned int count, unsigned int timeoutHint = 0,
                                                   unsigned int timestamps = 2, unsigned int diagnostics = 0) {
        KwCmnPointer<QxServerReadTransaction> transaction(new QxServerReadTransaction(
            static_cast<tagEnumTimestampsToReturn>(timestamps), 0.0, m_session.get(), nullptr, &g_stackContext, 42,
            "audit", diagnostics, timeoutHint));
        m_session->onStartAsyncRequestProcessing(transaction.get());
        for (unsigned int i = 0; i < count; ++i) {
            QxServerReadRequest* request = new QxServerReadRequest(transaction.get());
            request->getValueIdHandle_API()->m_attributeId = 13;
            transaction->addRequest(request);
        }
        if (count != 0) m_made.push_back(transaction);
        return transaction;
    }
    KwCmnPointer<QxServerReadRequest> request(QxServerReadTransaction* transaction, size_t index) {
        return transaction->getRequests().at(index);
    }
    static DataValueStruct int32Value(int value, tagEnumStatusCode status = QxStatus(0)) {
        DataValueStruct result;
        result.m_value.setInt32(value);
        result.m_statusCode = status;
        return result;
    }
    static DiagnosticInfoStruct someInfo() {
        DiagnosticInfoStruct info;
        info.m_innerStatusCode = QxStatus(OpcUa_BadTimeout);
        return info;
    }

    KwCmnPointer<QxServerSession> m_session;
    std::vector<KwCmnPointer<QxServerReadTransaction>> m_made;
};

TEST_F(TransactionTest, TheLastCompletionSendsOnItsThreadWithResultsInCallOrder) {
    KwCmnPointer<QxServerReadTransaction> transaction = makeRead(3);
    QxServerReadTransaction::RequestList requests = transaction->getRequests();
    for (int i = 0; i < 3; ++i) requests[i]->setDataValue_API(Ptr(int32Value(10 + i)));

    EXPECT_EQ(code(requests[2]->complete_API()), OpcUa_Good);
    EXPECT_EQ(code(requests[0]->complete_API()), OpcUa_Good);
    EXPECT_TRUE(TestServiceApplication::records().empty());
    EXPECT_EQ(code(requests[0]->complete_API()), OpcUa_BadNothingToDo);
    EXPECT_EQ(transaction->getCompletedCount(), 2u);

    unsigned long completingThread = 0;
    std::thread completer([&] {
        completingThread = NaltoUtil::Thread::getCurrentThreadId();
        EXPECT_EQ(code(requests[1]->complete_API()), OpcUa_Good);
    });
    completer.join();
    const std::vector<ServerResponseRecord> records = TestServiceApplication::records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].kind, ServerResponseRecord::Response);
    EXPECT_EQ(records[0].threadId, completingThread);
    EXPECT_EQ(records[0].requestHandle, 42u);
    ASSERT_EQ(records[0].dataValues.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(records[0].dataValues[i].m_value.getInt32(), 10 + i);
    EXPECT_TRUE(records[0].diagnosticInfos.empty());
    EXPECT_TRUE(transaction->isCompleted());
    EXPECT_TRUE(transaction->getRequests().empty());
    EXPECT_EQ(transaction->m_stackContext.load(), nullptr);
}

TEST_F(TransactionTest, RequestStatesOnlyMoveForward) {
    KwCmnPointer<QxServerReadTransaction> transaction = makeRead(2);
    KwCmnPointer<QxServerReadRequest> first = request(transaction, 0);
    EXPECT_EQ(code(first->setRequestState_API(RequestState_Pending)), OpcUa_Good);
    EXPECT_EQ(code(first->setRequestState_API(RequestState_Pending)), OpcUa_BadInvalidState);
    EXPECT_EQ(code(first->setRequestState_API(RequestState_Started)), OpcUa_BadInvalidState);
    EXPECT_EQ(code(first->setRequestState_API(RequestState_Completed)), OpcUa_Good);
    EXPECT_EQ(first->getRequestState_API(), RequestState_Completed);
    EXPECT_EQ(transaction->getCompletedCount(), 1u);
    EXPECT_EQ(code(first->setRequestState_API(RequestState_Completed)), OpcUa_BadInvalidState);
}

TEST_F(TransactionTest, CompletingTheRestGivesOpenRequestsTheStatusAndSendsOnce) {
    KwCmnPointer<QxServerReadTransaction> transaction = makeRead(5);
    QxServerReadTransaction::RequestList requests = transaction->getRequests();
    requests[0]->setDataValue_API(Ptr(int32Value(1)));
    requests[3]->setDataValue_API(Ptr(int32Value(4)));
    requests[0]->complete_API();
    requests[3]->complete_API();

    EXPECT_EQ(code(transaction->complete_API(QxStatus(OpcUa_BadTimeout))), OpcUa_Good);
    std::vector<ServerResponseRecord> records = TestServiceApplication::records();
    ASSERT_EQ(records.size(), 1u);
    ASSERT_EQ(records[0].dataValues.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        const DataValueStruct& value = records[0].dataValues[i];
        if (i == 0 || i == 3) {
            EXPECT_EQ(code(value.m_statusCode), OpcUa_Good) << i;
            EXPECT_EQ(value.m_value.getInt32(), i == 0 ? 1 : 4);
        } else {
            EXPECT_EQ(code(value.m_statusCode), OpcUa_BadTimeout) << i;
            EXPECT_EQ(value.m_value, ValueStruct()) << i;
        }
    }
    EXPECT_EQ(code(requests[1]->complete_API()), OpcUa_BadNothingToDo);
    EXPECT_EQ(code(transaction->complete_API(QxStatus(OpcUa_BadInternalError))), OpcUa_Good);
    EXPECT_EQ(TestServiceApplication::records().size(), 1u);
}

/* A Read holds its items' values until its answer takes them. Counted as
 * the items complete, the heap of those values stays within the call's
 * bound: the item that passes it gives its value up at once, as does every
 * later one with heap, while numbers (no heap) keep theirs; the call knows
 * it cannot be answered whole, and says so once. */
TEST_F(TransactionTest, AReadsValuesAreHeldWithinItsBoundAsItsItemsComplete) {
    const std::string text(1000, 'x');  // 1,001 bytes of heap
    const struct {
        const char* what;
        unsigned long long bound;
        std::vector<bool> kept;  // the five items: a text, a text, a number, a text, a text
        bool past;
    } cases[] = {
        {"no bound", 0, {true, true, true, true, true}, false},
        {"room for all", 4004, {true, true, true, true, true}, false},
        {"room for two texts", 2002, {true, true, true, false, false}, true},
        {"room for none", 1000, {false, false, true, false, false}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        const size_t answered = TestServiceApplication::records().size();
        KwCmnPointer<QxServerReadTransaction> transaction = makeRead(5);
        transaction->boundHeldBytes(c.bound);
        QxServerReadTransaction::RequestList requests = transaction->getRequests();
        for (size_t i = 0; i < 5; ++i) {
            DataValueStruct value = int32Value(static_cast<int>(i));
            if (i != 2) value.m_value.setString(text.c_str());
            requests[i]->setDataValue_API(&value);
            ASSERT_EQ(code(requests[i]->complete_API()), OpcUa_Good);
            // Given up at its completion, not when the answer is built.
            const DataValueStruct* held = requests[i]->getDataValueHandle_API();
            if (i == 4) break;  // the last completion ended the call: the answer has the values
            EXPECT_EQ(code(held->m_statusCode), c.kept[i] ? OpcUa_Good : OpcUa_BadResponseTooLarge) << i;
            EXPECT_EQ(held->m_value.isNull(), !c.kept[i]) << i;
        }
        EXPECT_EQ(transaction->heldPastBound(), c.past);
        const std::vector<ServerResponseRecord> records = TestServiceApplication::records();
        ASSERT_EQ(records.size(), answered + 1);
        ASSERT_EQ(records.back().dataValues.size(), 5u);
        EXPECT_EQ(code(records.back().dataValues[4].m_statusCode), c.kept[4] ? OpcUa_Good : OpcUa_BadResponseTooLarge);
        EXPECT_EQ(hasRecord(log, NaltoUtil::TraceLevel::Error, "QxServerDataTransaction",
                            "Read answered BadResponseTooLarge: its values passed MaxReadValueBytes (" +
                                std::to_string(c.bound) + " bytes)"),
                  c.past);
        size_t errors = 0;
        for (const CapturedRecord& r : log.records()) errors += r.level == NaltoUtil::TraceLevel::Error ? 1 : 0;
        EXPECT_EQ(errors, c.past ? 1u : 0u) << "one record for the call";
    }
}

/* The same for the history of a HistoryRead's nodes and the results of a
 * Call's methods: four items, each (but the third, which holds nothing)
 * with some 1,000 bytes of heap, a text value or a ByteString output. The
 * item past the bound gives its result up as it completes, so that a call
 * whose answer will be a fault never holds more than the bound; an item
 * without results keeps its own. */
struct HeldCase {
    const char* what;
    unsigned long long bound;
    std::vector<bool> kept;
    bool past;
};
const HeldCase cHeldCases[] = {
    {"no bound", 0, {true, true, true, true}, false},
    {"room for all", 1000000, {true, true, true, true}, false},
    {"room for two", 2500, {true, true, true, false}, true},
    {"room for none", 500, {false, false, true, false}, true},
};

TEST_F(TransactionTest, AHistoryReadsHistoryIsHeldWithinItsBoundAsItsNodesComplete) {
    const std::string text(1000, 'x');
    for (const HeldCase& c : cHeldCases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        const size_t answered = TestServiceApplication::records().size();
        KwCmnPointer<QxServerHistoryReadRawTransaction> transaction(new QxServerHistoryReadRawTransaction(
            static_cast<tagEnumTimestampsToReturn>(0), false, m_session.get(), nullptr, &g_stackContext, 5, nullptr,
            0, 0));
        transaction->boundHeldBytes(c.bound);
        std::vector<KwCmnPointer<QxServerHistoryReadRequest>> requests;
        for (size_t i = 0; i < 4; ++i) {
            requests.push_back(new QxServerHistoryReadRawRequest(transaction.get()));
            ASSERT_EQ(code(transaction->addRequest(requests.back().get())), OpcUa_Good);
        }
        for (size_t i = 0; i < 4; ++i) {
            DataValueStruct value = int32Value(static_cast<int>(i));
            value.m_value.setString(text.c_str());
            const DataValueStruct* values[] = {&value};
            auto* data = static_cast<QxServerHistoryReadDataRequest*>(requests[i].get());
            ASSERT_EQ(code(data->setDataValues_API(i == 2 ? 0 : 1, values)), OpcUa_Good);
            ASSERT_EQ(code(requests[i]->complete_API()), OpcUa_Good);
            // Given up at its completion, not when the answer is built.
            const HistoryReadResultStruct* held = requests[i]->getResponseDetails();
            const auto* history = static_cast<const HistoryDataStruct*>(held->m_historyData.m_pData);
            ASSERT_NE(history, nullptr);
            EXPECT_EQ(held->m_statusCode, c.kept[i] ? OpcUa_Good : OpcUa_BadResponseTooLarge) << i;
            EXPECT_EQ(history->m_noOfDataValues, c.kept[i] && i != 2 ? 1u : 0u) << i;
        }
        EXPECT_EQ(transaction->heldPastBound(), c.past);
        const std::vector<ServerResponseRecord> records = TestServiceApplication::records();
        ASSERT_EQ(records.size(), answered + 1);
        ASSERT_EQ(records.back().historyResults.size(), 4u);
        EXPECT_EQ(records.back().historyResults[3].m_statusCode, c.kept[3] ? OpcUa_Good : OpcUa_BadResponseTooLarge);
        EXPECT_EQ(hasRecord(log, NaltoUtil::TraceLevel::Error, "QxServerDataTransaction",
                            "HistoryRead answered BadResponseTooLarge: its history passed MaxHistoryReadResultBytes (" +
                                std::to_string(c.bound) + " bytes)"),
                  c.past);
        size_t errors = 0;
        for (const CapturedRecord& r : log.records()) errors += r.level == NaltoUtil::TraceLevel::Error ? 1 : 0;
        EXPECT_EQ(errors, c.past ? 1u : 0u) << "one record for the call";
    }
}

TEST_F(TransactionTest, ACallsResultsAreHeldWithinItsBoundAsItsCallsComplete) {
    const std::vector<unsigned char> bytes(1000, 0x5A);
    for (const HeldCase& c : cHeldCases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        const size_t answered = TestServiceApplication::records().size();
        KwCmnPointer<QxServerMethodCallTransaction> transaction(
            new QxServerMethodCallTransaction(m_session.get(), nullptr, &g_stackContext, 9, nullptr, 0, 0));
        transaction->boundHeldBytes(c.bound);
        std::vector<KwCmnPointer<QxServerMethodCallRequest>> requests;
        for (size_t i = 0; i < 4; ++i) {
            requests.push_back(new QxServerMethodCallRequest(transaction.get(), CallMethodRequestStruct()));
            transaction->addRequest(requests.back().get());
        }
        // The first call's input argument diagnostics: given up with its results, the call's count follows.
        DiagnosticInfoStruct infos[1] = {someInfo()};
        ASSERT_EQ(code(requests[0]->setInputArgumentDiagnosticInfos_API(1, infos)), OpcUa_Good);
        ASSERT_EQ(transaction->getDiagnosticCounter(QxDiagnosticInfoType_CallInputArguments), 1);
        for (size_t i = 0; i < 4; ++i) {
            if (i != 2) {
                ValueStruct output;
                ASSERT_EQ(code(output.setByteString(static_cast<unsigned int>(bytes.size()), bytes.data())),
                          OpcUa_Good);
                ASSERT_EQ(code(requests[i]->setOutputArguments_API(1, &output)), OpcUa_Good);
                const tagEnumStatusCode result = QxStatus(OpcUa_Good);
                ASSERT_EQ(code(requests[i]->setInputReturns_API(1, &result)), OpcUa_Good);
            }
            ASSERT_EQ(code(requests[i]->complete_API()), OpcUa_Good);
            // Given up at its completion, not when the answer is built.
            const bool kept = c.kept[i];
            EXPECT_EQ(code(requests[i]->getStatusCode_API()), kept ? OpcUa_Good : OpcUa_BadResponseTooLarge) << i;
            EXPECT_EQ(requests[i]->getOutputArgumentCount(), kept && i != 2 ? 1u : 0u) << i;
            EXPECT_EQ(requests[i]->getInputArgumentResultCount(), kept && i != 2 ? 1u : 0u) << i;
        }
        EXPECT_EQ(transaction->getDiagnosticCounter(QxDiagnosticInfoType_CallInputArguments), c.kept[0] ? 1 : 0);
        EXPECT_EQ(transaction->heldPastBound(), c.past);
        const std::vector<ServerResponseRecord> records = TestServiceApplication::records();
        ASSERT_EQ(records.size(), answered + 1);
        ASSERT_EQ(records.back().callResults.size(), 4u);
        EXPECT_EQ(records.back().callResults[3].m_statusCode, c.kept[3] ? OpcUa_Good : OpcUa_BadResponseTooLarge);
        EXPECT_EQ(hasRecord(log, NaltoUtil::TraceLevel::Error, "QxServerDataTransaction",
                            "Call answered BadResponseTooLarge: its results passed MaxCallResultBytes (" +
                                std::to_string(c.bound) + " bytes)"),
                  c.past);
        size_t errors = 0;
        for (const CapturedRecord& r : log.records()) errors += r.level == NaltoUtil::TraceLevel::Error ? 1 : 0;
        EXPECT_EQ(errors, c.past ? 1u : 0u) << "one record for the call";
    }
}

TEST_F(TransactionTest, TimeoutIsFoundWhenAskedAndCancelsTheResponseOnce) {
    LogCapture log;
    KwCmnPointer<QxServerDiagnostics> diagnostics = QxServerDiagnostics::instance();
    const unsigned int failedBefore = diagnostics->getSessionFailedRequestCount();

    KwCmnPointer<QxServerReadTransaction> unlimited = makeRead(1, 0);
    g_tick += 1000000;
    EXPECT_FALSE(unlimited->isCancelled_API());

    KwCmnPointer<QxServerReadTransaction> transaction = makeRead(1, 100);
    g_tick += 50;
    EXPECT_FALSE(transaction->isCancelled_API());
    EXPECT_FALSE(request(transaction, 0)->isCancelled_API());
    g_tick += 100;
    EXPECT_TRUE(request(transaction, 0)->isCancelled_API());
    std::vector<ServerResponseRecord> records = TestServiceApplication::records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].kind, ServerResponseRecord::Cancel);
    EXPECT_EQ(code(records[0].status), OpcUa_BadTimeout);
    EXPECT_EQ(diagnostics->getSessionFailedRequestCount(), failedBefore + 1);

    log.clear();
    EXPECT_TRUE(transaction->isCancelled_API());
    EXPECT_TRUE(hasRecord(log, NaltoUtil::TraceLevel::Info, "QxServerDataTransaction",
                          "The Transaction is already cancelled"));

    // The application still completes; nothing more is sent.
    EXPECT_EQ(code(request(transaction, 0)->complete_API()), OpcUa_Good);
    EXPECT_EQ(TestServiceApplication::records().size(), 1u);
    EXPECT_EQ(diagnostics->getSessionFailedRequestCount(), failedBefore + 1);
}

TEST_F(TransactionTest, WithoutSessionOrParent) {
    KwCmnPointer<QxServerReadTransaction> client(new QxServerReadTransaction(
        static_cast<tagEnumTimestampsToReturn>(0), 0, nullptr, nullptr, nullptr, 1, nullptr, 0, 0));
    EXPECT_TRUE(client->isCancelled());
    EXPECT_STREQ(client->getAuditEntryId_API(), "");
    client->setStackAnswer(false);
    EXPECT_FALSE(client->isCancelled());

    KwCmnPointer<QxServerReadRequest> orphan(new QxServerReadRequest());
    EXPECT_TRUE(orphan->isCancelled_API());
    EXPECT_EQ(code(orphan->complete_API()), OpcUa_BadNothingToDo);
    EXPECT_EQ(orphan->getRequestState_API(), RequestState_Completed);
}

TEST_F(TransactionTest, AnEmptySlotIsLoggedAndAnsweredBad) {
    LogCapture log;
    QxServerCallbackFunctions empty = {};
    QxServerAdvise(&empty);
    KwCmnPointer<QxServerDataTransaction> transactions[] = {
        makeRead(1).get(),
        new QxServerWriteTransaction(m_session.get(), nullptr, nullptr, 1, nullptr, 0, 0),
        new QxServerMethodCallTransaction(m_session.get(), nullptr, nullptr, 1, nullptr, 0, 0)};
    const struct {
        const char* source;
        const char* message;
    } expected[] = {
        {"QxServerReadTransaction", "Invalid callback handle for m_QxSReadTransactionHandleRequests!"},
        {"QxServerWriteTransaction", "Invalid callback handle for m_QxSWriteTransactionHandleRequests!"},
        {"QxServerMethodCallTransaction", "Invalid callback handle for m_QxSMethodCallTransactionHandleRequests!"}};
    for (size_t i = 0; i < 3; ++i) {
        log.clear();
        EXPECT_EQ(code(transactions[i]->start()), OpcUa_Bad) << i;
        EXPECT_TRUE(hasRecord(log, NaltoUtil::TraceLevel::Error, expected[i].source, expected[i].message))
            << expected[i].message;
    }
}

TEST_F(TransactionTest, TimestampsAreStampedAsAskedAndNeverOverwritten) {
    DateTimeStruct set;
    set.dwLowDateTime = 12345;
    set.dwHighDateTime = 1;
    struct Case {
        unsigned int timestamps;
        unsigned int attribute;
        bool sourceSet, serverSet;
        // expected: 0 null, 1 the preset time, 2 a fresh time
        int source, server;
    } cases[] = {
        {0, 13, true, true, 1, 0},    // Source keeps its set stamp, server side cleared
        {0, 13, false, false, 2, 0},
        {1, 4, true, false, 0, 2},    // Server on DisplayName: no source stamp
        {1, 13, false, true, 0, 1},
        {2, 13, false, false, 2, 2},  // Both: equal times
        {2, 13, true, false, 1, 2},
        {2, 4, false, false, 0, 2},
        {3, 13, true, true, 0, 0},    // Neither
        {4, 13, true, true, 0, 0},    // any other value as Neither
    };
    for (const Case& c : cases) {
        KwCmnPointer<QxServerReadTransaction> transaction = makeRead(0, 0, c.timestamps);
        DataValueStruct value;
        value.m_sourcePicoseconds = 5;
        value.m_serverPicoseconds = 6;
        if (c.sourceSet) value.m_sourceTimestamp = set;
        if (c.serverSet) value.m_serverTimestamp = set;
        EXPECT_EQ(code(transaction->updateTimeStamps_API(&value, c.attribute)), OpcUa_Good);
        const DateTimeStruct* stamps[] = {&value.m_sourceTimestamp, &value.m_serverTimestamp};
        const int expected[] = {c.source, c.server};
        const unsigned short picos[] = {value.m_sourcePicoseconds, value.m_serverPicoseconds};
        for (int k = 0; k < 2; ++k) {
            SCOPED_TRACE(::testing::Message() << "timestamps " << c.timestamps << " attribute " << c.attribute
                                              << (k == 0 ? " source" : " server"));
            if (expected[k] == 0) {
                EXPECT_TRUE(stamps[k]->isNull());
                EXPECT_EQ(picos[k], 0);
            } else if (expected[k] == 1) {
                EXPECT_FALSE(*stamps[k] != set);
            } else {
                EXPECT_FALSE(stamps[k]->isNull());
                EXPECT_TRUE(*stamps[k] != set);
            }
        }
        if (c.source == 2 && c.server == 2) {
            EXPECT_FALSE(value.m_sourceTimestamp != value.m_serverTimestamp);
        }
        EXPECT_EQ(code(transaction->updateTimeStamps_API(nullptr, 13)), OpcUa_BadInvalidArgument);
    }
}

TEST_F(TransactionTest, WriteResultsKeepPresetStatusesAndTakeTheRestStatus) {
    TestServiceApplication::setDeferred(true);
    KwCmnPointer<QxServerWriteTransaction> transaction(
        new QxServerWriteTransaction(m_session.get(), nullptr, &g_stackContext, 5, nullptr, 0, 0));
    for (int i = 0; i < 3; ++i) transaction->addRequest(new QxServerWriteRequest(transaction.get()));
    transaction->getRequests()[1]->setStatusCode_API(QxStatus(OpcUa_BadNodeIdUnknown));
    EXPECT_EQ(code(transaction->start()), OpcUa_Good);
    ASSERT_EQ(TestServiceApplication::kept().size(), 1u);
    for (const KwCmnPointer<QxServerWriteRequest>& request :
         std::vector<KwCmnPointer<QxServerWriteRequest>>(transaction->getRequests()))
        request->complete_API();
    std::vector<ServerResponseRecord> records = TestServiceApplication::records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].statusCodes, (std::vector<tagEnumStatusCode>{
                                          QxStatus(OpcUa_Good), QxStatus(OpcUa_BadNodeIdUnknown), QxStatus(OpcUa_Good)}));

    KwCmnPointer<QxServerWriteTransaction> second(
        new QxServerWriteTransaction(m_session.get(), nullptr, &g_stackContext, 6, nullptr, 0, 0));
    for (int i = 0; i < 3; ++i) second->addRequest(new QxServerWriteRequest(second.get()));
    second->getRequests()[0]->complete_API();
    EXPECT_EQ(code(second->complete_API(QxStatus(OpcUa_BadOutOfService))), OpcUa_Good);
    records = TestServiceApplication::records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].statusCodes,
              (std::vector<tagEnumStatusCode>{QxStatus(OpcUa_Good), QxStatus(OpcUa_BadOutOfService),
                                              QxStatus(OpcUa_BadOutOfService)}));
}

/* A Write's completions count against its list's length without a lock,
 * while a request may still be added (under the list's own lock) on another
 * thread: the call ends once, after its last request, with every
 * request's result. */
TEST_F(TransactionTest, WriteRequestsAddedWhileOthersCompleteEndTheCallOnce) {
    TestServiceApplication::setDeferred(true);
    for (int round = 0; round < 20; ++round) {
        TestServiceApplication::reset();
        TestServiceApplication::setDeferred(true);
        KwCmnPointer<QxServerWriteTransaction> transaction(
            new QxServerWriteTransaction(m_session.get(), nullptr, &g_stackContext, 9, nullptr, 0, 0));
        for (int i = 0; i < 2; ++i) transaction->addRequestBeforeStart(new QxServerWriteRequest(transaction.get()));
        ASSERT_EQ(code(transaction->start()), OpcUa_Good);
        const std::vector<KwCmnPointer<QxServerWriteRequest>> first(transaction->getRequests());
        KwCmnPointer<QxServerWriteRequest> third(new QxServerWriteRequest(transaction.get()));
        // Both start together; the flag orders nothing between them.
        std::atomic<bool> go{false};
        std::thread completer([&] {
            while (!go.load(std::memory_order_relaxed)) std::this_thread::yield();
            first[0]->complete_API();
        });
        std::thread adder([&] {
            while (!go.load(std::memory_order_relaxed)) std::this_thread::yield();
            transaction->addRequest(third.get());
        });
        go.store(true, std::memory_order_relaxed);
        completer.join();
        adder.join();
        EXPECT_TRUE(TestServiceApplication::records().empty()) << "round " << round;
        const std::vector<KwCmnPointer<QxServerWriteRequest>> rest(transaction->getRequests());
        ASSERT_EQ(rest.size(), 3u);
        rest[1]->complete_API();
        rest[2]->complete_API();
        const std::vector<ServerResponseRecord> records = TestServiceApplication::records();
        ASSERT_EQ(records.size(), 1u) << "round " << round;
        EXPECT_EQ(records[0].statusCodes.size(), 3u);
    }
}

TEST_F(TransactionTest, CallArgumentsAndInputArgumentDiagnostics) {
    KwCmnPointer<QxServerMethodCallTransaction> transaction(
        new QxServerMethodCallTransaction(m_session.get(), nullptr, &g_stackContext, 9, nullptr, 1, 0));
    CallMethodRequestStruct plain;
    CallMethodRequestStruct withInputs;
    ValueStruct input;
    input.setInt32(3);
    withInputs.addInputArgument(input);
    withInputs.addInputArgument(input);
    KwCmnPointer<QxServerMethodCallRequest> noInputs(new QxServerMethodCallRequest(transaction.get(), plain));
    KwCmnPointer<QxServerMethodCallRequest> twoInputs(new QxServerMethodCallRequest(transaction.get(), withInputs));
    transaction->addRequest(noInputs.get());
    transaction->addRequest(twoInputs.get());
    EXPECT_EQ(noInputs->getInputArgumentsHandle_API(), nullptr);
    ValueStruct** inputs = twoInputs->getInputArgumentsHandle_API();
    ASSERT_NE(inputs, nullptr);
    EXPECT_EQ(inputs[0]->getInt32(), 3);
    EXPECT_EQ(inputs[2], nullptr);

    DiagnosticInfoStruct infos[2] = {someInfo(), someInfo()};
    EXPECT_EQ(code(twoInputs->setInputArgumentDiagnosticInfos_API(2, infos)), OpcUa_Good);
    EXPECT_EQ(transaction->getDiagnosticCounter(4), 1);
    EXPECT_EQ(code(twoInputs->setInputArgumentDiagnosticInfos_API(2, infos)), OpcUa_Good);
    EXPECT_EQ(transaction->getDiagnosticCounter(4), 1);
    EXPECT_EQ(code(twoInputs->setInputArgumentDiagnosticInfos_API(0, nullptr)), OpcUa_Good);
    EXPECT_EQ(transaction->getDiagnosticCounter(4), 0);
    EXPECT_EQ(code(twoInputs->setInputArgumentDiagnosticInfos_API(1, infos)), OpcUa_Good);

    ValueStruct outputs[2];
    outputs[0].setInt32(8);
    outputs[1].setBoolean(true);
    EXPECT_EQ(code(twoInputs->setOutputArguments_API(2, outputs)), OpcUa_Good);
    const tagEnumStatusCode results[] = {QxStatus(OpcUa_Good), QxStatus(OpcUa_BadTypeMismatch)};
    EXPECT_EQ(code(twoInputs->setInputReturns_API(2, results)), OpcUa_Good);
    EXPECT_EQ(code(noInputs->setOutputArguments_API(0, nullptr)), OpcUa_Good);
    ASSERT_NE(noInputs->getOutputArguments(), nullptr);
    EXPECT_EQ(noInputs->getOutputArguments()[0], nullptr);

    noInputs->complete_API();
    twoInputs->complete_API();
    std::vector<ServerResponseRecord> records = TestServiceApplication::records();
    ASSERT_EQ(records.size(), 1u);
    ASSERT_EQ(records[0].callResults.size(), 2u);
    EXPECT_EQ(records[0].callResults[0].m_noOfOutputArguments, 0u);
    const CallMethodResultStruct& result = records[0].callResults[1];
    ASSERT_EQ(result.m_noOfOutputArguments, 2u);
    EXPECT_EQ(result.m_outputArguments[0].getInt32(), 8);
    ASSERT_EQ(result.m_noOfInputArgumentResults, 2u);
    EXPECT_EQ(result.m_inputArgumentResults[1], static_cast<unsigned int>(OpcUa_BadTypeMismatch));
    EXPECT_EQ(result.m_noOfInputArgumentDiagnosticInfos, 1u);
    EXPECT_TRUE(records[0].diagnosticInfos.empty());  // counter 3 stayed 0
}

void* FailingAllocate(size_t) { return nullptr; }

TEST_F(TransactionTest, ExhaustedMemoryIsTheRequestStatusAndNeverAPartialArray) {
    KwCmnPointer<QxServerMethodCallTransaction> transaction(
        new QxServerMethodCallTransaction(m_session.get(), nullptr, &g_stackContext, 9, nullptr, 0, 0));
    CallMethodRequestStruct call;
    ValueStruct input;
    input.setInt32(1);
    call.addInputArgument(input);
    KwCmnPointer<QxServerMethodCallRequest> earlier(new QxServerMethodCallRequest(transaction.get(), call));
    transaction->addRequest(earlier.get());

    ASSERT_EQ(QxInitializeMemorySystem(FailingAllocate, realloc, free), 0u);
    KwCmnPointer<QxServerMethodCallRequest> starved(new QxServerMethodCallRequest(transaction.get(), call));
    ValueStruct output;
    output.setInt32(2);
    const tagEnumStatusCode statuses[] = {QxStatus(OpcUa_Good)};
    const tagEnumStatusCode outputStatus = earlier->setOutputArguments_API(1, &output);
    const tagEnumStatusCode earlierStatus = earlier->getStatusCode_API();
    const tagEnumStatusCode returnsStatus = starved->setInputReturns_API(1, statuses);
    unsigned int count = 99;
    QxServerMethodCallRequest** requests = reinterpret_cast<QxServerMethodCallRequest**>(&count);
    transaction->getRequests_API(&count, &requests);
    QxUninitializeMemorySystem();

    EXPECT_EQ(code(starved->getStatusCode_API()), OpcUa_BadOutOfMemory);
    EXPECT_EQ(starved->getInputArgumentsHandle_API(), nullptr);
    EXPECT_EQ(code(outputStatus), OpcUa_BadOutOfMemory);
    EXPECT_EQ(code(earlierStatus), OpcUa_BadOutOfMemory);
    EXPECT_EQ(earlier->getOutputArgumentCount(), 0u);
    EXPECT_EQ(code(returnsStatus), OpcUa_BadOutOfMemory);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(requests, nullptr);
    transaction->complete_API(QxStatus(OpcUa_BadShutdown));
}

TEST_F(TransactionTest, DiagnosticCountersFollowTheInfosAndDecideWhatTheResponseCarries) {
    KwCmnPointer<QxServerReadTransaction> transaction = makeRead(2, 0, 2, 0x3FF);
    KwCmnPointer<QxServerReadRequest> first = request(transaction, 0);
    const DiagnosticInfoStruct info = someInfo();
    const DiagnosticInfoStruct empty;
    EXPECT_EQ(code(first->setDiagnosticInfo_API(&info)), OpcUa_Good);
    EXPECT_EQ(code(first->setDiagnosticInfo_API(&info)), OpcUa_Good);
    EXPECT_EQ(transaction->getDiagnosticCounter(1), 1);
    EXPECT_EQ(code(first->setDiagnosticInfo_API(&empty)), OpcUa_Good);
    EXPECT_FALSE(transaction->hasDiagnosticInformation(1));
    EXPECT_EQ(code(first->setDiagnosticInfo_API(nullptr)), OpcUa_BadInternalError);
    EXPECT_FALSE(transaction->hasDiagnosticInformation(13));
    transaction->onDiagnosticInformationAdded(13);
    EXPECT_FALSE(transaction->hasDiagnosticInformation());

    KwCmnPointer<QxStringTable> table(transaction->getStringTable_API());
    table->release();
    DiagnosticInfoStruct texts;
    EXPECT_EQ(QxDiagnosticInfoSetSymbolicId(&texts, "Why", table.get()), 0u);
    EXPECT_EQ(QxDiagnosticInfoSetLocale(&texts, "en", table.get()), 0u);
    EXPECT_EQ(QxDiagnosticInfoSetLocalizedText(&texts, "Why", table.get()), 0u);
    EXPECT_EQ(QxDiagnosticInfoSetNamespaceUri(&texts, "urn:x", nullptr), static_cast<unsigned int>(OpcUa_BadInvalidArgument));
    EXPECT_EQ(texts.m_symbolicId, texts.m_localizedText);
    EXPECT_EQ(code(transaction->setServiceDiagnostics_API(&texts)), OpcUa_Good);
    EXPECT_EQ(code(request(transaction, 1)->setDiagnosticInfo_API(&texts)), OpcUa_Good);
    EXPECT_EQ(code(transaction->setStringTable_API(nullptr)), OpcUa_BadInvalidArgument);

    first->complete_API();
    request(transaction, 1)->complete_API();
    std::vector<ServerResponseRecord> records = TestServiceApplication::records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].hasServiceDiagnostics);
    ASSERT_EQ(records[0].diagnosticInfos.size(), 2u);
    EXPECT_TRUE(records[0].diagnosticInfos[0].isNull());
    EXPECT_EQ(records[0].strings, (std::vector<std::string>{"Why", "en"}));
}

// ReturnDiagnostics 0: whatever the application set, the response carries no diagnostics; the end is timed.
TEST_F(TransactionTest, WithoutReturnDiagnosticsNothingOfTheDiagnosticsIsSent) {
    LogCapture log;
    KwCmnPointer<QxServerReadTransaction> transaction = makeRead(1, 0, 2, 0);
    KwCmnPointer<QxStringTable> table(transaction->getStringTable_API());
    table->release();
    DiagnosticInfoStruct texts;
    EXPECT_EQ(QxDiagnosticInfoSetSymbolicId(&texts, "Why", table.get()), 0u);
    EXPECT_EQ(code(transaction->setServiceDiagnostics_API(&texts)), OpcUa_Good);
    EXPECT_EQ(code(request(transaction, 0)->setDiagnosticInfo_API(&texts)), OpcUa_Good);
    ASSERT_TRUE(transaction->hasDiagnosticInformation());
    g_tick += 7;
    request(transaction, 0)->complete_API();
    std::vector<ServerResponseRecord> records = TestServiceApplication::records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_FALSE(records[0].hasServiceDiagnostics);
    EXPECT_TRUE(records[0].diagnosticInfos.empty());
    EXPECT_TRUE(records[0].strings.empty());
    EXPECT_TRUE(hasRecord(log, NaltoUtil::TraceLevel::Info, "FoundationServer", "Service Read (end) took 0ms :Good"));
}

TEST_F(TransactionTest, ClassCodesAndDestructionLeaveTheSessionClean) {
    KwCmnPointer<QxServerDiagnostics> diagnostics = QxServerDiagnostics::instance();
    const unsigned int failedBefore = diagnostics->getFailedRequestCount();
    const struct {
        ApiObject* object;
        unsigned int code;
    } codes[] = {{new QxServerReadRequest(), 22}, {new QxServerWriteRequest(), 23},
                 {new QxServerMethodCallRequest(), 40}, {new QxServerReadTransaction(nullptr), 30},
                 {new QxServerWriteTransaction(nullptr), 31}, {new QxServerMethodCallTransaction(nullptr), 41}};
    for (const auto& c : codes) {
        KwCmnPointer<ApiObject> held(c.object);
        EXPECT_EQ(static_cast<unsigned int>(c.object->getApiObjectType()), c.code);
        EXPECT_TRUE(c.object->isOfType(static_cast<tagEnumApiClassType>(c.code)));
        EXPECT_FALSE(c.object->isOfType(ApiClassType_ServerSession));
    }

    KwCmnPointer<QxServerReadTransaction> kept = makeRead(0);
    {
        KwCmnPointer<QxServerReadTransaction> dropped = makeRead(0);
        EXPECT_EQ(m_session->getAsyncRequestCount(), 2u);
        EXPECT_EQ(m_session->getFirstAsyncRequest(), static_cast<ServerEndpointContext*>(dropped.get()));
    }
    EXPECT_EQ(m_session->getAsyncRequestCount(), 1u);
    EXPECT_EQ(m_session->getFirstAsyncRequest(), static_cast<ServerEndpointContext*>(kept.get()));
    std::vector<ServerResponseRecord> records = TestServiceApplication::records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].kind, ServerResponseRecord::Cancel);
    EXPECT_EQ(code(records[0].status), OpcUa_Good);
    EXPECT_EQ(diagnostics->getFailedRequestCount(), failedBefore);
    kept = nullptr;
    EXPECT_EQ(m_session->getAsyncRequestCount(), 0u);
    EXPECT_EQ(m_session->getFirstAsyncRequest(), nullptr);
}

TEST_F(TransactionTest, StartThroughTheTestApplicationReadsWritesAndCalls) {
    ValueStruct answer;
    answer.setUInt32(77);
    TestServiceApplication::setCallOutputs({answer});
    KwCmnPointer<QxServerReadTransaction> read = makeRead(2);
    request(read, 1)->setDataValue_API(Ptr(int32Value(0, QxStatus(OpcUa_BadNodeIdUnknown))));
    EXPECT_EQ(code(read->start()), OpcUa_Good);
    KwCmnPointer<QxServerMethodCallTransaction> call(
        new QxServerMethodCallTransaction(m_session.get(), nullptr, &g_stackContext, 3, nullptr, 0, 0));
    call->addRequest(new QxServerMethodCallRequest(call.get(), CallMethodRequestStruct()));
    EXPECT_EQ(code(call->start()), OpcUa_Good);
    KwCmnPointer<QxServerWriteTransaction> write(
        new QxServerWriteTransaction(m_session.get(), nullptr, &g_stackContext, 4, nullptr, 0, 0));
    WriteValueStruct value;
    value.m_attributeId = 13;
    value.m_value = int32Value(5);
    QxServerWriteRequest* writeRequest = new QxServerWriteRequest(write.get());
    writeRequest->setWriteValue(value);
    write->addRequest(writeRequest);
    EXPECT_EQ(code(write->start()), OpcUa_Good);

    std::vector<ServerResponseRecord> records = TestServiceApplication::records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(code(records[0].dataValues[1].m_statusCode), OpcUa_BadNodeIdUnknown);
    ASSERT_EQ(records[1].callResults.size(), 1u);
    ASSERT_EQ(records[1].callResults[0].m_noOfOutputArguments, 1u);
    EXPECT_EQ(records[1].callResults[0].m_outputArguments[0].getUInt32(), 77u);
    ASSERT_EQ(TestServiceApplication::written().size(), 1u);
    EXPECT_EQ(TestServiceApplication::written()[0].m_value.m_value.getInt32(), 5);
}

TEST_F(TransactionTest, TheStackContextLeavesOnceByFaultDetachOrInactiveSession) {
    KwCmnPointer<QxServerDiagnostics> diagnostics = QxServerDiagnostics::instance();
    const unsigned int failedBefore = diagnostics->getSessionFailedRequestCount();
    KwCmnPointer<QxServerReadTransaction> faulted = makeRead(1);
    faulted->endResponseWithFault(QxStatus(OpcUa_BadRequestCancelledByClient));
    faulted->endResponseWithFault(QxStatus(OpcUa_BadInternalError));
    EXPECT_EQ(code(faulted->m_faultStatus), OpcUa_BadRequestCancelledByClient);
    EXPECT_EQ(diagnostics->getSessionFailedRequestCount(), failedBefore + 1);
    EXPECT_TRUE(faulted->isCancelled_API());
    EXPECT_EQ(code(request(faulted, 0)->complete_API()), OpcUa_Good);

    KwCmnPointer<QxServerReadTransaction> detached = makeRead(1);
    EXPECT_EQ(detached->detachStackContext(), &g_stackContext);
    EXPECT_EQ(detached->detachStackContext(), nullptr);

    m_session->setActivated(false);
    KwCmnPointer<QxServerReadTransaction> inactive = makeRead(1);
    EXPECT_EQ(code(FoundationStack::serverEndRead(inactive.get())), OpcUa_BadSessionClosed);
    EXPECT_EQ(inactive->m_stackContext.load(), &g_stackContext);

    std::vector<ServerResponseRecord> records = TestServiceApplication::records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].kind, ServerResponseRecord::Fault);
    EXPECT_EQ(records[0].requestHandle, 42u);
    EXPECT_EQ(code(records[0].status), OpcUa_BadRequestCancelledByClient);
    EXPECT_EQ(code(FoundationStack::serverEndRead(nullptr)), OpcUa_BadInvalidArgument);
}

// Requests completed from several threads while complete_API(status) races the last completions.
TEST_F(TransactionTest, ConcurrentCompletionsSendExactlyOneResponse) {
    NaltoUtil::Timer::setTickSource(nullptr);
    for (int round = 0; round < 50; ++round) {
        TestServiceApplication::reset();
        KwCmnPointer<QxServerReadTransaction> transaction = makeRead(16);
        QxServerReadTransaction::RequestList requests = transaction->getRequests();
        std::atomic<int> good{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                for (size_t i = static_cast<size_t>(t); i < requests.size(); i += 4)
                    if (requests[i]->complete_API() == QxStatus(OpcUa_Good)) ++good;
            });
        threads.emplace_back([&] { transaction->complete_API(QxStatus(OpcUa_BadShutdown)); });
        for (std::thread& thread : threads) thread.join();
        const std::vector<ServerResponseRecord> records = TestServiceApplication::records();
        ASSERT_EQ(records.size(), 1u) << "round " << round;
        EXPECT_EQ(records[0].dataValues.size(), 16u);
        EXPECT_TRUE(transaction->getRequests().empty());
        for (const KwCmnPointer<QxServerReadRequest>& request : requests)
            EXPECT_EQ(request->getRequestState_API(), RequestState_Completed);
    }
}

/* A Read's answer takes no session lock: the last completion claims the
 * call's stack context by an atomic exchange while, on other threads, the
 * application looks at the call (isCancelled_API, which times it out once
 * the tick has passed its hint), a Cancel walks the session's open calls and
 * a close aborts them; each of those claims the context too. Whichever
 * claims first answers: exactly one record per call (the response with
 * every value, the time-out's cancel, the Cancel's fault or the abort's
 * cancel), the context gone afterwards, and a Cancel counts the call only
 * when its fault went out. */
TEST_F(TransactionTest, AReadsAnswerClaimsItsCallWhileOthersLookCancelAndAbort) {
    enum Rival { Looks, TimesOut, Cancels, Aborts };
    for (const Rival rival : {Looks, TimesOut, Cancels, Aborts}) {
        for (int round = 0; round < 60; ++round) {
            TestServiceApplication::reset();
            g_tick = 1000;
            KwCmnPointer<QxServerReadTransaction> transaction = makeRead(2, rival == TimesOut ? 100 : 0);
            QxServerReadTransaction::RequestList requests = transaction->getRequests();
            for (int i = 0; i < 2; ++i) requests[i]->setDataValue_API(Ptr(int32Value(20 + i)));
            std::atomic<bool> go{false};
            std::atomic<bool> answered{false};
            unsigned int cancelled = 0;
            std::thread completer([&] {
                while (!go.load()) std::this_thread::yield();
                requests[0]->complete_API();
                requests[1]->complete_API();
                answered.store(true);
            });
            std::thread other([&] {
                while (!go.load()) std::this_thread::yield();
                if (rival == TimesOut) g_tick += 200;
                if (rival == Cancels) m_session->cancelRequests(42, cancelled);
                if (rival == Aborts) m_session->abortOpenRequests(nullptr);
                // The application looks until the call is over for it.
                while (!transaction->isCancelled_API() && !answered.load()) std::this_thread::yield();
            });
            go.store(true);
            completer.join();
            other.join();

            const std::vector<ServerResponseRecord> records = TestServiceApplication::records();
            ASSERT_EQ(records.size(), 1u) << "rival " << rival << " round " << round;
            EXPECT_EQ(transaction->m_stackContext.load(), nullptr);
            EXPECT_TRUE(transaction->isCancelled_API());
            const ServerResponseRecord& record = records[0];
            EXPECT_EQ(cancelled, record.kind == ServerResponseRecord::Fault ? 1u : 0u);
            switch (record.kind) {
                case ServerResponseRecord::Response:
                    ASSERT_EQ(record.dataValues.size(), 2u);
                    EXPECT_EQ(record.dataValues[1].m_value.getInt32(), 21);
                    break;
                case ServerResponseRecord::Fault:
                    EXPECT_EQ(rival, Cancels);
                    EXPECT_EQ(code(record.status), OpcUa_BadRequestCancelledByClient);
                    break;
                case ServerResponseRecord::Cancel:
                    EXPECT_TRUE(rival == TimesOut || rival == Aborts);
                    EXPECT_EQ(code(record.status), rival == TimesOut ? OpcUa_BadTimeout : OpcUa_BadSessionClosed);
                    break;
                default:
                    ADD_FAILURE() << "unexpected record kind " << record.kind;
            }
        }
    }
}

/* The locales a response is translated with: a session without any answers
 * the empty list (without its lock), one with some a copy of them, also
 * after they were set empty and again. */
TEST_F(TransactionTest, ASessionsPreferredLocalesAsLastSet) {
    EXPECT_TRUE(m_session->getPreferredLocales().empty());
    const std::vector<std::vector<std::string>> sets = {{"de-AT", "en"}, {}, {"en"}, {"fr"}, {}};
    for (const std::vector<std::string>& locales : sets) {
        m_session->setPreferredLocales(locales);
        EXPECT_EQ(m_session->getPreferredLocales(), locales);
    }
}

/* The Read service's requests come in one block of their transaction and are
 * counted without a lock. The application completes them from several
 * threads, each taking the requests through its own hand-out, alone (each
 * value written before its completion reaches the response) or while the
 * call is cancelled (complete_API with a status) or runs out of time: every
 * request ends completed once (by its handler, Good, or by the cancel, with
 * its status; never both), the call is answered once, and once everything is
 * let go the transaction is held by nobody else (no request left, none freed
 * early: the block goes with the transaction). */
TEST_F(TransactionTest, BlockRequestsCompletedOnThreadsWhileCancelledOrTimedOutEndOnceAndLeaveNothing) {
    constexpr size_t kRequests = 24;
    constexpr int kWorkers = 3;
    enum Mode { Handled, Cancelled, TimedOut };
    /* The block apart from the transaction (made plainly, 0), in the
     * transaction's own memory (room for every request), and apart again when
     * the room made is too small for the requests. */
    for (const size_t room : {size_t{0}, kRequests, kRequests - 1})
    for (const Mode mode : {Handled, Cancelled, TimedOut}) {
        const bool timesOut = mode == TimedOut;
        for (int round = 0; round < 30; ++round) {
            TestServiceApplication::reset();
            g_tick = 1000;
            const auto tag = static_cast<tagEnumTimestampsToReturn>(2);
            KwCmnPointer<QxServerReadTransaction> transaction(
                room == 0 ? new QxServerReadTransaction(tag, 0.0, m_session.get(), nullptr, &g_stackContext, 42,
                                                        "audit", 0, timesOut ? 100 : 0)
                          : QxServerReadTransaction::makeWithRoom(room, tag, 0.0, m_session.get(), nullptr,
                                                                  &g_stackContext, 42, "audit", 0,
                                                                  timesOut ? 100 : 0));
            ASSERT_FALSE(transaction.isNull());
            m_session->onStartAsyncRequestProcessing(transaction.get());
            QxServerReadTransaction::RequestList made = transaction->newList();
            ASSERT_TRUE(transaction->makeRequests(kRequests, made));
            EXPECT_FALSE(transaction->makeRequests(1, made)) << "one block per transaction";
            transaction->addRequests(made);
            ASSERT_TRUE(made.empty());
            if (room == kRequests) {
                // With room for every request, their list lies in the transaction's memory as well.
                const char* base = reinterpret_cast<const char*>(transaction.get());
                const char* list = reinterpret_cast<const char*>(transaction->getRequests().data());
                EXPECT_TRUE(list > base && list < base + sizeof(QxServerReadTransaction) +
                                                       kRequests * (sizeof(QxServerReadRequest) + sizeof(void*)) + 64);
            }
            QxServerReadTransaction::RequestList watched = transaction->getRequests();

            std::atomic<int> good{0};
            std::vector<std::thread> threads;
            for (int t = 0; t < kWorkers; ++t)
                threads.emplace_back([&, t] {
                    // The handler looks at the call again until it has ended (nothing handed out).
                    for (int pass = 0; pass < 1000; ++pass) {
                        unsigned int count = 0;
                        QxServerReadRequest** requests = nullptr;
                        transaction->getRequests_API(&count, &requests);
                        if (count == 0) break;
                        for (unsigned int i = static_cast<unsigned int>(t); i < count; i += kWorkers) {
                            // Done on an earlier look: the request is no longer the handler's.
                            if (requests[i]->getRequestState_API() == RequestState_Completed) continue;
                            if (requests[i]->isCancelled_API()) {
                                transaction->complete_API(QxStatus(OpcUa_BadTimeout));
                                break;
                            }
                            /* Only a handler alone writes a value: one that fills a request while
                             * the call is cancelled races with the cancel by design. Good is the
                             * value's default. */
                            if (mode == Handled)
                                requests[i]->setDataValue_API(Ptr(int32Value(static_cast<int>(i))));
                            if (requests[i]->complete_API() == QxStatus(OpcUa_Good)) ++good;
                        }
                        for (unsigned int i = 0; i < count; ++i) requests[i]->release();
                        QxFreeMemory(requests);
                    }
                });
            threads.emplace_back([&] {
                if (mode == TimedOut) {
                    g_tick += 200;
                    transaction->isCancelled_API();
                } else if (mode == Cancelled) {
                    transaction->complete_API(QxStatus(OpcUa_BadShutdown));
                }
            });
            for (std::thread& thread : threads) thread.join();

            const std::vector<ServerResponseRecord> records = TestServiceApplication::records();
            ASSERT_EQ(records.size(), 1u) << "round " << round << " mode " << mode << " room " << room;
            if (records[0].kind == ServerResponseRecord::Response) {
                ASSERT_EQ(records[0].dataValues.size(), kRequests);
                int answered = 0;
                for (size_t i = 0; i < kRequests; ++i) {
                    const DataValueStruct& value = records[0].dataValues[i];
                    if (code(value.m_statusCode) == OpcUa_Good) ++answered;
                    if (mode == Handled) {
                        EXPECT_EQ(value.m_value.getInt32(), static_cast<int>(i));
                    }
                }
                EXPECT_EQ(answered, good.load());
                if (mode == Handled) {
                    EXPECT_EQ(answered, static_cast<int>(kRequests));
                }
            } else {
                EXPECT_TRUE(timesOut);
                EXPECT_EQ(records[0].kind, ServerResponseRecord::Cancel);
            }
            EXPECT_TRUE(transaction->isCompleted() || timesOut);
            // A call timed out with requests still open is ended by the application's next look.
            if (!transaction->isCompleted()) transaction->complete_API(QxStatus(OpcUa_BadTimeout));
            EXPECT_TRUE(transaction->getRequests().empty());
            for (const KwCmnPointer<QxServerReadRequest>& request : watched)
                EXPECT_EQ(request->getRequestState_API(), RequestState_Completed);
            watched.clear();
            EXPECT_EQ(transaction->getRefCount(), 1) << "a request still holds the transaction";
        }
    }
}

/* A Read served in place beside an application that answers some items
 * itself, through handed-out handles: before the batch and out of order, on
 * another thread while the batch runs (the batch leaves those items to it),
 * or by ending the call from within the batch. Every request is completed
 * once (a served request's handle, completed again during or after the call,
 * answers BadNothingToDo and writes nothing), the call is answered once with
 * each item's value from whoever completed it, and everything is let go
 * (the batch's own end included: no wait for its own walk). */
TEST_F(TransactionTest, ReadServedInPlaceBesideTheApplicationsOwnItemsAnswersEachOnce) {
    constexpr size_t kRequests = 16;
    enum Mode { OwnFirstOutOfOrder, OwnOnThreadMeanwhile, ServeEndsTheCall };
    for (const Mode mode : {OwnFirstOutOfOrder, OwnOnThreadMeanwhile, ServeEndsTheCall})
    for (int round = 0; round < (mode == OwnOnThreadMeanwhile ? 20 : 1); ++round) {
        TestServiceApplication::reset();
        const auto tag = static_cast<tagEnumTimestampsToReturn>(3);
        KwCmnPointer<QxServerReadTransaction> transaction(QxServerReadTransaction::makeWithRoom(
            kRequests, tag, 0.0, m_session.get(), nullptr, &g_stackContext, 42, "audit", 0, 0));
        ASSERT_FALSE(transaction.isNull());
        m_session->onStartAsyncRequestProcessing(transaction.get());
        QxServerReadTransaction::RequestList made = transaction->newList();
        ASSERT_TRUE(transaction->makeRequests(kRequests, made));
        for (size_t i = 0; i < kRequests; ++i) made[i]->valueId().m_attributeId = static_cast<unsigned int>(1 + i);
        transaction->addRequests(made);
        unsigned int count = 0;
        QxServerReadRequest** handles = nullptr;
        ASSERT_EQ(transaction->getRequests_API(&count, &handles), QxStatus(OpcUa_Good));
        ASSERT_EQ(count, kRequests);
        // The application's own items: every third one (told by the item alone, as select must).
        const auto own = [](const QxServerReadRequest& request) { return request.valueId().m_attributeId % 3 == 0; };
        const auto ownValue = [](size_t i) { return 1000 + static_cast<int>(i); };
        const auto answerOwn = [&](size_t i) {
            handles[i]->setDataValue_API(Ptr(int32Value(ownValue(i))));
            EXPECT_EQ(handles[i]->complete_API(), QxStatus(OpcUa_Good)) << i;
        };
        size_t ownCount = 0;
        for (size_t i = 0; i < kRequests; ++i) ownCount += own(*handles[i]) ? 1 : 0;

        size_t served = 0;
        if (mode == OwnFirstOutOfOrder) {
            for (size_t i = kRequests; i-- > 0;)
                if (own(*handles[i])) answerOwn(i);
            // Nothing is left out: the items already answered are skipped, the rest served.
            served = transaction->serveInPlace([](QxServerReadRequest& request) {
                request.dataValue().m_value.setInt32(static_cast<int>(request.valueId().m_attributeId - 1));
            });
            EXPECT_EQ(served, kRequests - ownCount);
        } else if (mode == OwnOnThreadMeanwhile) {
            std::thread application([&] {
                for (size_t i = 0; i < kRequests; ++i)
                    if (own(*handles[i])) answerOwn(i);
            });
            served = transaction->serveInPlace(
                [&own](const QxServerReadRequest& request) { return !own(request); },
                [&](QxServerReadRequest& request) {
                    request.dataValue().m_value.setInt32(static_cast<int>(request.valueId().m_attributeId - 1));
                    // A served request is the batch's: its handle completes nothing.
                    EXPECT_EQ(handles[request.valueId().m_attributeId - 1]->complete_API(),
                              QxStatus(OpcUa_BadNothingToDo));
                });
            application.join();
            EXPECT_EQ(served, kRequests - ownCount);
        } else {
            // The application ends the call while the batch serves its fourth item.
            served = transaction->serveInPlace([&](QxServerReadRequest& request) {
                if (request.valueId().m_attributeId == 4) {
                    // The list can be looked at from within the batch as well.
                    unsigned int seen = 0;
                    QxServerReadRequest** again = nullptr;
                    EXPECT_EQ(transaction->getRequests_API(&seen, &again), QxStatus(OpcUa_Good));
                    EXPECT_EQ(seen, kRequests);
                    for (unsigned int i = 0; i < seen; ++i) again[i]->release();
                    QxFreeMemory(again);
                    EXPECT_EQ(transaction->complete_API(QxStatus(OpcUa_BadShutdown)), QxStatus(OpcUa_Good));
                    // The list is being walked here: an added request would wait for the walk for ever.
                    KwCmnPointer<QxServerReadRequest> late(new QxServerReadRequest(transaction.get()));
                    transaction->addRequest(late.get());
                }
            });
            EXPECT_EQ(served, 4u) << "the cancel completed the rest";
        }

        const std::vector<ServerResponseRecord> records = TestServiceApplication::records();
        ASSERT_EQ(records.size(), 1u) << "mode " << mode << " round " << round;
        ASSERT_EQ(records[0].dataValues.size(), kRequests);
        for (size_t i = 0; i < kRequests; ++i) {
            const DataValueStruct& value = records[0].dataValues[i];
            if (mode == ServeEndsTheCall) {
                EXPECT_EQ(code(value.m_statusCode), i < 4 ? OpcUa_Good : OpcUa_BadShutdown) << i;
            } else {
                EXPECT_EQ(code(value.m_statusCode), OpcUa_Good) << i;
                EXPECT_EQ(value.m_value.getInt32(), own(*handles[i]) ? ownValue(i) : static_cast<int>(i)) << i;
            }
        }
        EXPECT_TRUE(transaction->isCompleted());
        EXPECT_TRUE(transaction->getRequests().empty()) << "the requests were let go";
        // After the call: every handle is still safe to complete, and completes nothing.
        for (unsigned int i = 0; i < count; ++i) {
            EXPECT_EQ(handles[i]->getRequestState_API(), RequestState_Completed);
            EXPECT_EQ(handles[i]->complete_API(), QxStatus(OpcUa_BadNothingToDo));
            handles[i]->release();
        }
        QxFreeMemory(handles);
        // Nothing serves a call that has ended.
        EXPECT_EQ(transaction->serveInPlace([](QxServerReadRequest&) { ADD_FAILURE() << "served after the end"; }), 0u);
        EXPECT_EQ(transaction->getRefCount(), 1) << "a request still holds the transaction";
    }
}

/* The calls of a few items that the small-call tests make: each of three
 * threads makes 150 calls one after the other, a call's handle naming its
 * thread and round and its item count following from the handle (1 to the
 * room, in turn), so that blocks let go by one thread are taken by the
 * others. call(handle, count) makes, answers and lets go one call. */
constexpr int kSmallCallThreads = 3;
constexpr int kSmallCallRounds = 150;

size_t SmallCallCount(unsigned int handle, size_t room) {
    return 1 + static_cast<size_t>(handle % 10000 + handle / 10000) % room;
}

template <class Call>
void MakeSmallCallsOnThreads(size_t room, Call call) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kSmallCallThreads; ++t)
        threads.emplace_back([&call, room, t] {
            for (int round = 0; round < kSmallCallRounds; ++round) {
                const unsigned int handle = static_cast<unsigned int>(t * 10000 + round);
                call(handle, SmallCallCount(handle, room));
            }
        });
    for (std::thread& thread : threads) thread.join();
}

/* Every call was answered, once: check(record, count) looks at each answer
 * with its call's item count. */
template <class Check>
void ExpectEverySmallCallAnsweredOnce(size_t room, Check check) {
    const std::vector<ServerResponseRecord> records = TestServiceApplication::records();
    ASSERT_EQ(records.size(), static_cast<size_t>(kSmallCallThreads * kSmallCallRounds));
    std::set<unsigned int> answered;
    for (const ServerResponseRecord& record : records) {
        EXPECT_TRUE(answered.insert(record.requestHandle).second) << "answered twice: " << record.requestHandle;
        check(record, SmallCallCount(record.requestHandle, room));
    }
}

/* A Read of a few items is made in the block of a gone call of a few items,
 * which a process-wide slot keeps without a lock, whatever thread let it go:
 * calls of 1 to 4 items made, answered and let go on three threads at once
 * each start fresh (nothing of the call that had the block before: no
 * request, completion, end or taken list room), hold their requests and
 * their list in their own block, and are answered once with their own
 * values in order. */
TEST_F(TransactionTest, SmallReadsTakeTheBlocksOfGoneOnesFreshOnAnyThread) {
    constexpr size_t kRoom = QxServerReadTransaction::cSpareRoom;
    TestServiceApplication::reset();
    std::atomic<int> wrong{0};
    MakeSmallCallsOnThreads(kRoom, [&](unsigned int handle, size_t count) {
        KwCmnPointer<QxServerReadTransaction> transaction(QxServerReadTransaction::makeWithRoom(
            count, static_cast<tagEnumTimestampsToReturn>(3), 0.0, m_session.get(), nullptr, &g_stackContext, handle,
            "audit", 0, 0));
        if (transaction.isNull() || transaction->isCompleted() || !transaction->getRequests().empty()) {
            ++wrong;
            return;
        }
        QxServerReadTransaction::RequestList made = transaction->newList();
        if (!transaction->makeRequests(count, made)) ++wrong;
        transaction->addRequests(made);
        const char* base = reinterpret_cast<const char*>(transaction.get());
        const char* end =
            base + sizeof(QxServerReadTransaction) + kRoom * (sizeof(QxServerReadRequest) + sizeof(void*)) + 64;
        const QxServerReadTransaction::RequestList& requests = transaction->getRequests();
        const char* list = reinterpret_cast<const char*>(requests.data());
        if (requests.size() != count || list <= base || list >= end) ++wrong;
        for (size_t i = 0; i < requests.size(); ++i) {
            const char* one = reinterpret_cast<const char*>(requests[i].get());
            if (one <= base || one >= end) ++wrong;
            if (requests[i]->getRequestState_API() == RequestState_Completed) ++wrong;
        }
        m_session->onStartAsyncRequestProcessing(transaction.get());
        unsigned int handed = 0;
        QxServerReadRequest** out = nullptr;
        transaction->getRequests_API(&handed, &out);
        for (unsigned int i = 0; i < handed; ++i) {
            out[i]->setDataValue_API(Ptr(int32Value(static_cast<int>(handle * 10 + i))));
            out[i]->complete_API();
            out[i]->release();
        }
        QxFreeMemory(out);
        if (handed != count || !transaction->isCompleted()) ++wrong;
    });
    EXPECT_EQ(wrong.load(), 0);

    ExpectEverySmallCallAnsweredOnce(kRoom, [](const ServerResponseRecord& record, size_t count) {
        EXPECT_EQ(record.kind, ServerResponseRecord::Response);
        ASSERT_EQ(record.dataValues.size(), count) << record.requestHandle;
        for (size_t i = 0; i < count; ++i)
            EXPECT_EQ(record.dataValues[i].m_value.getInt32(), static_cast<int>(record.requestHandle * 10 + i));
    });
}

/* The same for a Write: a call of a few items takes the block of a gone one
 * from a process-wide slot, whatever thread let it go, and starts fresh (no
 * request, completion, status or end of the call before); its requests lie
 * in its block, one more than the room on the heap; each call is answered
 * once with its own statuses in order. */
TEST_F(TransactionTest, SmallWritesTakeTheBlocksOfGoneOnesFreshOnAnyThread) {
    constexpr size_t kRoom = QxServerWriteTransaction::cSpareRoom;
    TestServiceApplication::reset();
    std::atomic<int> wrong{0};
    const auto statusOf = [](unsigned int handle, size_t i) {
        return QxStatus((handle + i) % 2 == 0 ? OpcUa_BadNodeIdUnknown : OpcUa_BadOutOfService);
    };
    MakeSmallCallsOnThreads(kRoom, [&](unsigned int handle, size_t count) {
        KwCmnPointer<QxServerWriteTransaction> transaction(QxServerWriteTransaction::makeWithRoom(
            count, m_session.get(), nullptr, &g_stackContext, handle, "audit", 0, 0));
        if (transaction.isNull() || transaction->isCompleted() || !transaction->getRequests().empty()) {
            ++wrong;
            return;
        }
        const size_t made = count == kRoom ? count + 1 : count;
        const char* base = reinterpret_cast<const char*>(transaction.get());
        const char* end = base + sizeof(QxServerWriteTransaction) + kRoom * sizeof(QxServerWriteRequest) + 64;
        for (size_t i = 0; i < made; ++i) {
            KwCmnPointer<QxServerWriteRequest> one(transaction->newRequest());
            const char* at = reinterpret_cast<const char*>(one.get());
            if ((i < count) != (at > base && at < end)) ++wrong;
            if (one->getRequestState_API() == RequestState_Completed || one->getStatusCode_API() != QxStatus(0))
                ++wrong;
            transaction->addRequestBeforeStart(one.get());
        }
        m_session->onStartAsyncRequestProcessing(transaction.get());
        unsigned int handed = 0;
        QxServerWriteRequest** out = nullptr;
        transaction->getRequests_API(&handed, &out);
        for (unsigned int i = 0; i < handed; ++i) {
            out[i]->setStatusCode_API(statusOf(handle, i));
            out[i]->complete_API();
            out[i]->release();
        }
        QxFreeMemory(out);
        if (handed != made || !transaction->isCompleted()) ++wrong;
    });
    EXPECT_EQ(wrong.load(), 0);

    ExpectEverySmallCallAnsweredOnce(kRoom, [&](const ServerResponseRecord& record, size_t count) {
        const size_t made = count == kRoom ? count + 1 : count;
        ASSERT_EQ(record.statusCodes.size(), made) << record.requestHandle;
        for (size_t i = 0; i < made; ++i) EXPECT_EQ(record.statusCodes[i], statusOf(record.requestHandle, i));
    });
}

/* The application's thread of the hand-out races below: it takes the list
 * until it is let go; every hand-out must be the first 8 requests in order,
 * with at most the one added after them (wrong counts what is not). */
template <class Transaction, class List>
std::thread HandOutUntilLetGo(Transaction* transaction, const List& first, std::atomic<bool>& looked,
                              std::atomic<int>& wrong) {
    using Request = typename std::remove_pointer<decltype(first[0].get())>::type;
    return std::thread([transaction, &first, &looked, &wrong] {
        for (;;) {
            unsigned int count = 99;
            Request** handed = nullptr;
            if (transaction->getRequests_API(&count, &handed) != QxStatus(OpcUa_Good)) ++wrong;
            looked = true;
            if (count == 0) {
                if (handed != nullptr) ++wrong;
                return;
            }
            if (count != 8 && count != 9) ++wrong;
            for (unsigned int i = 0; i < count; ++i) {
                if (i < 8 && handed[i] != first[i].get()) ++wrong;
                handed[i]->release();
            }
            QxFreeMemory(handed);
        }
    });
}

/* The race of the hand-out tests below: the application takes the list
 * through its hand-out on a thread of its own while add() adds a ninth
 * request on another (under the list's lock) and the last completion on a
 * third ends the call and lets the list go. Answers how many things were
 * wrong; the call's answer is left in the records. */
template <class Transaction, class Add>
int HandOutsWhileAddedAndLetGo(Transaction* transaction, Add add) {
    const auto first = transaction->getRequests();
    std::atomic<bool> looked{false};
    std::atomic<int> wrong{0};
    std::thread application = HandOutUntilLetGo(transaction, first, looked, wrong);
    while (!looked) std::this_thread::yield();
    std::thread adder(add);
    adder.join();
    // Only readers of the list are left: the application's hand-outs and this copy.
    const auto all = transaction->getRequests();
    if (all.size() != 9u) ++wrong;
    std::thread completer([&all] {
        for (const auto& request : all) request->complete_API();
    });
    completer.join();
    application.join();
    return wrong.load();
}

/* A Read's list is handed out and let go without its lock: the application
 * takes the requests through its hand-out on a thread of its own while a
 * request is added on another (under the lock) and the last completion on a
 * third ends the call and lets the list go. Every hand-out is the whole list
 * as it was (8 or 9, in order) or nothing once it went; the call is answered
 * once with every request. */
TEST_F(TransactionTest, ReadRequestsHandedOutOnTheApplicationsThreadWhileAddedAndLetGo) {
    NaltoUtil::Timer::setTickSource(nullptr);
    for (int round = 0; round < 40; ++round) {
        TestServiceApplication::reset();
        KwCmnPointer<QxServerReadTransaction> transaction = makeRead(8);
        EXPECT_EQ(HandOutsWhileAddedAndLetGo(transaction.get(),
                                             [&] {
                                                 QxServerReadRequest* added = new QxServerReadRequest(transaction.get());
                                                 added->getValueIdHandle_API()->m_attributeId = 13;
                                                 transaction->addRequest(added);
                                             }),
                  0)
            << "round " << round;
        const std::vector<ServerResponseRecord> records = TestServiceApplication::records();
        ASSERT_EQ(records.size(), 1u) << "round " << round;
        EXPECT_EQ(records[0].dataValues.size(), 9u);
        EXPECT_TRUE(transaction->getRequests().empty());
    }
}

/* The same for a Write: the application's hand-outs run on their own thread
 * while a request is added and the last completion lets the list go; every
 * hand-out is the whole list at that moment in order, or empty once it went,
 * and the call answers once with every request. */
TEST_F(TransactionTest, WriteRequestsHandedOutOnTheApplicationsThreadWhileAddedAndLetGo) {
    NaltoUtil::Timer::setTickSource(nullptr);
    for (int round = 0; round < 40; ++round) {
        TestServiceApplication::reset();
        KwCmnPointer<QxServerWriteTransaction> transaction(
            new QxServerWriteTransaction(m_session.get(), nullptr, &g_stackContext, 9, nullptr, 0, 0));
        for (int i = 0; i < 8; ++i) transaction->addRequestBeforeStart(new QxServerWriteRequest(transaction.get()));
        TestServiceApplication::setDeferred(true);
        ASSERT_EQ(code(transaction->start()), OpcUa_Good);
        EXPECT_EQ(HandOutsWhileAddedAndLetGo(
                      transaction.get(), [&] { transaction->addRequest(new QxServerWriteRequest(transaction.get())); }),
                  0)
            << "round " << round;
        const std::vector<ServerResponseRecord> records = TestServiceApplication::records();
        ASSERT_EQ(records.size(), 1u) << "round " << round;
        EXPECT_EQ(records[0].statusCodes.size(), 9u);
        EXPECT_TRUE(transaction->getRequests().empty());
    }
}

/* The same for a Browse: a call of a few items takes the block of a gone one
 * from a process-wide slot and starts fresh (no request, completion, status,
 * reference or end of the call before); its requests lie in its block, one
 * more than the room on the heap; each call is answered once with its own
 * statuses and references in order. A request the application still holds
 * after the call ended keeps the block until it goes. */
TEST_F(TransactionTest, SmallBrowsesTakeTheBlocksOfGoneOnesFreshOnAnyThread) {
    constexpr size_t kRoom = QxServerBrowseTransaction::cSpareRoom;
    TestServiceApplication::reset();
    // The references' texts live in the text manager, as in a running server.
    const bool ownTexts = QxLocalizedTextManager::instance() == nullptr;
    if (ownTexts) {
        ASSERT_EQ(code(QxLocalizedTextManager::create()), OpcUa_Good);
    }
    std::atomic<int> wrong{0};
    const auto statusOf = [](unsigned int handle, size_t i) {
        return QxStatus((handle + i) % 2 == 0 ? OpcUa_BadNodeIdUnknown : OpcUa_Good);
    };
    // The one reference of each result names its call and place.
    const auto markOf = [](unsigned int handle, size_t i) { return static_cast<unsigned int>(handle * 8 + i); };
    MakeSmallCallsOnThreads(kRoom, [&](unsigned int handle, size_t count) {
        KwCmnPointer<QxServerBrowseTransaction> transaction(QxServerBrowseTransaction::makeWithRoom(
            count, m_session.get(), nullptr, &g_stackContext, handle, "audit", 0, 0));
        if (transaction.isNull() || transaction->isCompleted() || !transaction->getRequestArray().empty() ||
            transaction->getRequestedMaxReferencesPerNode() != 0) {
            ++wrong;
            return;
        }
        const size_t made = count == kRoom ? count + 1 : count;
        transaction->reserve(made);
        const char* base = reinterpret_cast<const char*>(transaction.get());
        const char* end = base + sizeof(QxServerBrowseTransaction) + kRoom * sizeof(QxServerBrowseRequest) +
                          kRoom * sizeof(KwCmnPointer<QxServerBrowseRequest>) + 64;
        for (size_t i = 0; i < made; ++i) {
            KwCmnPointer<QxServerBrowseRequest> one(transaction->newRequest());
            const char* at = reinterpret_cast<const char*>(one.get());
            if ((i < count) != (at > base && at < end)) ++wrong;
            if (one->getRequestState_API() == RequestState_Completed || one->getStatusCode_API() != QxStatus(0) ||
                one->getResponseDetails().m_noOfReferences != 0 || one->hasContinuationPoint_API())
                ++wrong;
            transaction->addRequestUnshared(one.get());
        }
        m_session->onStartAsyncRequestProcessing(transaction.get());
        unsigned int handed = 0;
        QxServerBrowseRequest** out = nullptr;
        transaction->getRequests_API(&handed, &out);
        if (handed != made) ++wrong;
        for (unsigned int i = 0; i < handed; ++i) {
            ReferenceDescriptionStruct reference;
            reference.m_nodeClass = markOf(handle, i);
            const ReferenceDescriptionStruct* one[] = {&reference};
            out[i]->setReferences_API(1, one);
            out[i]->setStatusCode_API(statusOf(handle, i));
            out[i]->complete_API();
        }
        if (!transaction->isCompleted()) ++wrong;
        // The first request outlives its call and its transaction here: its block stays until it goes.
        transaction = nullptr;
        for (unsigned int i = 1; i < handed; ++i) out[i]->release();
        if (handed != 0) {
            const BrowseResultStruct& kept = out[0]->getResponseDetails();
            if (kept.m_noOfReferences != 1 || kept.m_references[0].m_nodeClass != markOf(handle, 0)) ++wrong;
            out[0]->release();
        }
        QxFreeMemory(out);
    });
    EXPECT_EQ(wrong.load(), 0);

    ExpectEverySmallCallAnsweredOnce(kRoom, [&](const ServerResponseRecord& record, size_t count) {
        const size_t made = count == kRoom ? count + 1 : count;
        ASSERT_EQ(record.browseResults.size(), made) << record.requestHandle;
        for (size_t i = 0; i < made; ++i) {
            const BrowseResultStruct& result = record.browseResults[i];
            EXPECT_EQ(result.m_statusCode, static_cast<unsigned int>(statusOf(record.requestHandle, i)));
            ASSERT_EQ(result.m_noOfReferences, 1u) << record.requestHandle;
            EXPECT_EQ(result.m_references[0].m_nodeClass, markOf(record.requestHandle, i));
        }
    });
    // The records' texts go before the manager does.
    TestServiceApplication::reset();
    if (ownTexts) QxLocalizedTextManager::destroy();
}

/* The same for a Browse: the application's hand-outs run on their own
 * thread while a request is added and the last completion lets the list go;
 * every hand-out is the whole list at that moment in order, or empty once it
 * went, and the call answers once with every request. Meanwhile a status set
 * on one thread is read on another (the browse asks for it without a lock). */
TEST_F(TransactionTest, BrowseRequestsHandedOutOnTheApplicationsThreadWhileAddedAndLetGo) {
    NaltoUtil::Timer::setTickSource(nullptr);
    for (int round = 0; round < 40; ++round) {
        TestServiceApplication::reset();
        KwCmnPointer<QxServerBrowseTransaction> transaction(
            new QxServerBrowseTransaction(m_session.get(), nullptr, &g_stackContext, 9, nullptr, 0, 0));
        for (int i = 0; i < 8; ++i) transaction->addRequestUnshared(new QxServerBrowseRequest(transaction.get()));
        TestServiceApplication::setDeferred(true);
        ASSERT_EQ(code(transaction->start()), OpcUa_Good);
        const KwCmnPointer<QxServerBrowseRequest> watched = transaction->getRequests()[0];
        std::atomic<int> wrong{0};
        std::thread reader([&] {
            for (int i = 0; i < 200; ++i) {
                const tagEnumStatusCode status = watched->getStatusCode_API();
                if (status != QxStatus(OpcUa_Good) && status != QxStatus(OpcUa_BadNotReadable)) ++wrong;
            }
        });
        watched->setStatusCode_API(QxStatus(OpcUa_BadNotReadable));
        wrong += HandOutsWhileAddedAndLetGo(
            transaction.get(), [&] { transaction->addRequest(new QxServerBrowseRequest(transaction.get())); });
        reader.join();
        EXPECT_EQ(wrong.load(), 0) << "round " << round;
        const std::vector<ServerResponseRecord> records = TestServiceApplication::records();
        ASSERT_EQ(records.size(), 1u) << "round " << round;
        ASSERT_EQ(records[0].browseResults.size(), 9u);
        EXPECT_EQ(records[0].browseResults[0].m_statusCode, static_cast<unsigned int>(QxStatus(OpcUa_BadNotReadable)));
        EXPECT_TRUE(transaction->getRequestArray().empty());
    }
}

TEST_F(TransactionTest, DiagnosticCountersMatchTheInfosUnderThreads) {
    KwCmnPointer<QxServerReadTransaction> transaction = makeRead(8);
    QxServerReadTransaction::RequestList requests = transaction->getRequests();
    const DiagnosticInfoStruct info = someInfo();
    const DiagnosticInfoStruct empty;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int n = 0; n < 200; ++n)
                for (size_t i = 0; i < requests.size(); ++i)
                    requests[i]->setDiagnosticInfo_API(((n + t + static_cast<int>(i)) % 3) != 0 ? &info : &empty);
        });
    for (std::thread& thread : threads) thread.join();
    int nonEmpty = 0;
    for (const KwCmnPointer<QxServerReadRequest>& request : requests)
        nonEmpty += request->getDiagnosticInfo()->isNull() ? 0 : 1;
    EXPECT_EQ(transaction->getDiagnosticCounter(1), nonEmpty);
}

TEST(ServerCallbackTable, AdviseCopiesAllFortySlots) {
    QxServerCallbackFunctions table = {};
    void** slots = reinterpret_cast<void**>(&table);
    for (size_t i = 0; i < 40; ++i) slots[i] = reinterpret_cast<void*>(0x1000 + i);
    EXPECT_EQ(QxServerAdvise(&table), 0u);
    void** copied = reinterpret_cast<void**>(&s_QxServerCallbacks);
    for (size_t i = 0; i < 40; ++i) EXPECT_EQ(copied[i], slots[i]) << i;
    EXPECT_EQ(QxServerAdvise(nullptr), static_cast<unsigned int>(OpcUa_BadInvalidArgument));
    QxServerCallbackFunctions empty = {};
    QxServerAdvise(&empty);
    EXPECT_EQ(QxDiagnosticInfoSet(nullptr, &empty), static_cast<unsigned int>(OpcUa_BadInternalError));
}

}  // namespace

}  // namespace transaction_test
