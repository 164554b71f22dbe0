/* HistoryRead: reads chained by continuation points over the in-memory
 * history, releasing points, points that may be taken once only, hostile
 * point numbers, the session's limit, unsent responses, the request and
 * point operations, and the historical access configuration objects. */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "address_space_fixture.h"
#include "core/application/qxapplication.h"
#include "core/server/qxserveraggregates.h"
#include "core/server/qxserverhistoryreadtransaction.h"
#include "core/server/qxserverobjecttype.h"
#include "core/server/qxservervariable.h"
#include "core/types/recordlist.h"
#include "nalto_thread.h"
#include "tests/utils/log_capture.h"
#include "tests/utils/test_history_application.h"

namespace historyread_test {

namespace {

using App = TestHistoryApplication;

// Only the address is used here: call() passes it to every transaction it builds, while tests that
// build a transaction by hand pass nullptr in its place.
int g_pendingCall;
// The chosen tick: the library's threads read it while the test sets it.
std::atomic<uint64_t> g_tick{1000};
// Installed as the timer's tick source in SetUp, so a test moves time by writing g_tick and need
// not sleep. Adding 600 to it, for example, passes a timeout hint of 500 at once.
uint64_t testTick() { return g_tick; }

// An empty vector becomes a default ByteString, because data() of an empty vector may be null. As
// a continuation point that value means "none", which starts a new read.
ByteStringStruct Bytes(std::vector<unsigned char> bytes) {
    if (bytes.empty()) return ByteStringStruct();
    return ByteStringStruct(static_cast<unsigned int>(bytes.size()), bytes.data());
}

// Turns a point as the client holds it back into its number, so that tests can compare points
// across calls. A point that does not parse fails the test but does not end it, and id has a
// defined value for that case.
unsigned int numberOf(const ByteStringStruct& point) {
    unsigned int id = 0;
    EXPECT_TRUE(QxServerContinuationPoint::parseClientContinuationPoint(point.m_pData, point.m_length, id));
    return id;
}

// Selects the details, the transaction and the request class together. The three must agree:
// details of another kind are refused by the transaction, as EventDetailsNeedTwoOfStartEndAndCount
// checks.
enum class Kind { Raw, Processed, Events };

// Gives each test one activated session, the test application as the server's callbacks and a
// clock that the test sets. Tests send reads with call() and judge them by three things: the
// response on record, the points left in the session and the application's counters.
class HistoryRead : public AddressSpaceTest {
protected:
    void SetUp() override {
        AddressSpaceTest::SetUp();
        // A static pointer that the test has to fill itself. It is set before the first
        // transaction is made and deleted last in TearDown, after the kept transactions are
        // completed and the session is let go.
        QxServerDataTransaction::m_TransactionSync = new NaltoUtil::Sync();
        App::install();
        m_session = new QxServerSession();
        m_session->setSessionNumber(3);
        m_session->setActivated(true);
        // Put back for each test, since one test advances it, and done before the source is
        // installed so that the timer's first reading is already the chosen one.
        g_tick = 1000;
        NaltoUtil::Timer::setTickSource(&testTick);
    }
    // Takes things down against the order in which they depend on each other: first the reads
    // still open, then the clock, the points, the application and the session, and at the end the
    // lock that transactions use.
    void TearDown() override {
        // A test may defer a read and end without answering it, as
        // AtTheLimitOnlyIdlePointsAreEvicted does. Such reads are completed here while the
        // session, the application and the transaction lock still exist.
        for (const KwCmnPointer<QxServerDataTransaction>& kept : App::kept())
            kept->complete_API(QxStatus(OpcUa_BadShutdown));
        NaltoUtil::Timer::setTickSource(nullptr);
        std::vector<KwCmnPointer<QxServerContinuationPoint>> left;
        m_session->removeAllContinuationPoints(left);
        App::uninstall();
        m_session = nullptr;
        delete QxServerDataTransaction::m_TransactionSync;
        QxServerDataTransaction::m_TransactionSync = nullptr;
        AddressSpaceTest::TearDown();
    }

    // Builds the details of one kind and hands them over in the holder, which has the struct from
    // then on, as nothing here deletes it. perNode limits raw and event reads; a processed read
    // ignores it and is limited by the application to two intervals a call.
    HistoryReadDetailsStruct details(Kind kind, unsigned int perNode) {
        HistoryReadDetailsStruct held;
        if (kind == Kind::Raw) {
            ReadRawModifiedDetailsStruct* raw = new ReadRawModifiedDetailsStruct();
            raw->m_startTime = DateTimeStruct(App::cBase);
            // The window is far longer than the ten values the tests read back, so it is perNode
            // that ends a call early and makes a continuation point necessary.
            raw->m_endTime = DateTimeStruct(App::cBase + 100 * App::cSecond);
            raw->m_numValuesPerNode = perNode;
            held.m_pDetails = raw;
            held.m_kind = HistoryReadDetailsStruct::KindRawModified;
        } else if (kind == Kind::Processed) {
            ReadProcessedDetailsStruct* processed = new ReadProcessedDetailsStruct();
            processed->m_startTime = DateTimeStruct(App::cBase);
            // Eleven seconds in steps of two make five full intervals and a short sixth one from
            // second 10 to 11. At two per call the read therefore takes three calls.
            processed->m_endTime = DateTimeStruct(App::cBase + 11 * App::cSecond);
            processed->m_processingInterval = 2000.0;  // 6 intervals, 2 per call
            // Most tests leave m_aggregates empty, so a copy of zero elements must succeed as
            // well. Only ProcessedPointsDoNotCopyTheCallsAggregateList fills the list.
            EXPECT_EQ(code(RecordList::CopyAll(processed->m_noOfAggregateType, processed->m_aggregateType,
                                               static_cast<unsigned int>(m_aggregates.size()), m_aggregates.data())),
                      OpcUa_Good);
            held.m_pDetails = processed;
            held.m_kind = HistoryReadDetailsStruct::KindProcessed;
        } else {
            ReadEventDetailsStruct* events = new ReadEventDetailsStruct();
            events->m_startTime = DateTimeStruct(App::cBase);
            // With a start time and no end time the count is what makes these details valid, so
            // perNode must not be 0 for an event read.
            events->m_numValuesPerNode = perNode;
            EXPECT_EQ(code(events->m_filter.set(m_filter)), OpcUa_Good);
            held.m_pDetails = events;
            held.m_kind = HistoryReadDetailsStruct::KindEvent;
        }
        return held;
    }

    /* What the adapter's begin handler does: the transaction of the kind, the
     * details, one request per node with its point; then start. */
    KwCmnPointer<QxServerHistoryReadTransaction> call(Kind kind, const std::vector<ByteStringStruct>& points,
                                                      unsigned int perNode = 3, bool release = false,
                                                      QxServerSession* session = nullptr,
                                                      unsigned int timeoutHint = 0) {
        // A default argument cannot name a member, so nullptr stands for the fixture's own
        // session. Another session is passed only to show that it cannot use this one's points.
        if (session == nullptr) session = m_session.get();
        KwCmnPointer<QxServerHistoryReadTransaction> transaction;
        const auto stamps = static_cast<tagEnumTimestampsToReturn>(0);
        if (kind == Kind::Raw)
            transaction = new QxServerHistoryReadRawTransaction(stamps, release, session, nullptr, &g_pendingCall, 9,
                                                                nullptr, 0, timeoutHint);
        else if (kind == Kind::Processed)
            transaction = new QxServerHistoryReadProcessedTransaction(stamps, release, session, nullptr,
                                                                      &g_pendingCall, 9, nullptr, 0, timeoutHint);
        else
            transaction = new QxServerHistoryReadEventTransaction(stamps, release, session, nullptr, &g_pendingCall,
                                                                  9, nullptr, 0, timeoutHint);
        EXPECT_EQ(code(transaction->setHistoryReadDetails(details(kind, perNode))), OpcUa_Good);
        // Read back from the transaction, after it has accepted the details. Below it serves to
        // tell a processed read, whose requests need an aggregate type, from the other two.
        const ReadProcessedDetailsStruct* processed =
            kind == Kind::Processed
                ? static_cast<const ReadProcessedDetailsStruct*>(transaction->getHistoryReadDetails().m_pDetails)
                : nullptr;
        for (size_t i = 0; i < points.size(); ++i) {
            QxServerHistoryReadRequest* request;
            if (kind == Kind::Raw) request = new QxServerHistoryReadRawRequest(transaction.get());
            else if (kind == Kind::Processed) request = new QxServerHistoryReadProcessedRequest(transaction.get());
            else request = new QxServerHistoryReadEventRequest(transaction.get());
            // Each processed request gets m_average, whatever m_aggregates lists. The list in the
            // details can thus grow without changing the results.
            if (processed != nullptr)
                static_cast<QxServerHistoryReadProcessedRequest*>(request)->setAggregateType(&m_average);
            HistoryReadValueIdStruct valueId;
            // The node ids count up from 100 in namespace 2, so three points ask for nodes 100,
            // 101 and 102. TheVariableOfARequest depends on this when it adds nodes under the
            // first two numbers.
            valueId.m_nodeId = Id(2, static_cast<unsigned int>(100 + i));
            valueId.m_continuationPoint = points[i];
            // setRequestDetails takes the stack's C structure, so the value is converted into one.
            // It must be initialised before get() fills it and cleared afterwards, because what
            // get() allocated in it belongs to this function.
            OpcUa_HistoryReadValueId stack;
            OpcUa_HistoryReadValueId_Initialize(&stack);
            EXPECT_EQ(code(valueId.get(stack)), OpcUa_Good);
            // The status goes into the request and is not expected to be Good: a node with a bad
            // point has to carry its own status into the response while the other nodes of the
            // call are still read.
            request->setStatusCode_API(request->setRequestDetails(&stack));
            OpcUa_HistoryReadValueId_Clear(&stack);
            EXPECT_EQ(code(transaction->addRequest(request)), OpcUa_Good);
        }
        // The session hears of the call before start(), because a read that is not deferred is
        // already answered when start() returns. That is also why tests can look at lastRecord()
        // right after call().
        session->onStartAsyncRequestProcessing(transaction.get());
        EXPECT_EQ(code(transaction->start()), OpcUa_Good);
        return transaction;
    }
    // Names the raw kind, yet counts the points of processed and event reads as well:
    // ReadsChainByPointsAndReturnEachValueOnce expects 1 from it for each of the three kinds.
    size_t historyPoints() { return m_session->getContinuationPointCount(QxServerContinuationPoint::HistoryReadRaw); }
    // Returns the newest response by value, so it stays usable after later calls add records.
    // Without any record the test fails and an empty one is returned, as back() of an empty vector
    // would be undefined.
    ServerResponseRecord lastRecord() {
        const std::vector<ServerResponseRecord> records = App::records();
        EXPECT_FALSE(records.empty());
        return records.empty() ? ServerResponseRecord() : records.back();
    }

    KwCmnPointer<QxServerSession> m_session;
    NodeIdStruct m_average = Id(0, 2342);
    // The filter of the event reads' details, and the aggregate list of the processed ones'.
    EventFilterStruct m_filter;
    std::vector<NodeIdStruct> m_aggregates;
};

/* An event filter of count select clauses, each a browse path of depth
 * names of length characters (what a client may send within the filter
 * bounds, most of it in the paths). */
EventFilterStruct LongPathFilter(unsigned int count, unsigned int depth, unsigned int length) {
    EventFilterStruct filter;
    // The array at once: adding clauses one by one would copy the list each time.
    filter.m_selectClauses = RecordList::Allocate<SimpleAttributeOperandStruct>(count);
    // The length is a field of its own beside the array and has to match what was allocated.
    filter.m_noOfSelectClauses = count;
    for (unsigned int i = 0; i < count; ++i) {
        SimpleAttributeOperandStruct& clause = filter.m_selectClauses[i];
        clause.m_typeDefinitionId = Id(0, 2041);
        clause.m_attributeId = 13;
        for (unsigned int k = 0; k < depth; ++k) {
            // The letter moves on with both the clause and the depth, so neighbouring names
            // differ: clause 3 at depth 2 gives (3 + 2) % 26 = 5, a name of all 'f'.
            const std::string name(length, static_cast<char>('a' + (i + k) % 26));
            EXPECT_EQ(code(clause.addBrowsePath(QualifiedNameStruct(name.c_str(), 0))), OpcUa_Good);
        }
    }
    return filter;
}

// Sets the application's budget for a test and puts the one before back.
class HistoryPointBudget {
public:
    // The application is one shared instance, so a budget left behind would reach into later
    // tests. Reading the old value in the initialiser list, before the new one is set, is what
    // allows the destructor to restore it.
    explicit HistoryPointBudget(unsigned long long bytes)
        : m_app(QxApplication::instance()), m_before(m_app->getMaxHistoryContinuationPointBytesPerSession_API()) {
        EXPECT_EQ(code(m_app->setMaxHistoryContinuationPointBytesPerSession_API(bytes)), OpcUa_Good);
    }
    // Runs on an early return from a failed ASSERT too, which a reset written at the end of the
    // test would not.
    ~HistoryPointBudget() { m_app->setMaxHistoryContinuationPointBytesPerSession_API(m_before); }

private:
    // Must stay declared before m_before: members are initialised in order of declaration, and
    // m_before is read through this pointer.
    KwCmnPointer<QxApplication> m_app;
    unsigned long long m_before;
};

// The values of a result (Int32 or Double as double), or the events' numbers.
std::vector<double> valuesOf(const HistoryReadResultStruct& result) {
    // Brings the three kinds of result into one form, so that a single list of expected numbers
    // serves them all. A result without data gives an empty list; for events the number is taken
    // from the first field, which must therefore exist.
    std::vector<double> out;
    if (result.m_historyData.m_pData == nullptr) return out;
    if (result.m_historyData.m_kind == HistoryDataType_Data) {
        const auto* data = static_cast<const HistoryDataStruct*>(result.m_historyData.m_pData);
        for (unsigned int i = 0; i < data->m_noOfDataValues; ++i) {
            const ValueStruct& v = data->m_dataValues[i].m_value;
            // Raw values are Int32 and averages are Double. The type is asked first so that each
            // is read by its matching getter; the conditional then widens the integer to double.
            out.push_back(v.getDataType() == OpcUaType_Double ? v.getDouble() : v.getInt32());
        }
    } else {
        const auto* events = static_cast<const HistoryEventStruct*>(result.m_historyData.m_pData);
        for (unsigned int i = 0; i < events->m_noOfEvents; ++i)
            out.push_back(events->m_events[i].m_eventFields[0].getInt32());
    }
    return out;
}

// Sends each response's point back in the next call until none is returned. Ten values at three a
// call come as 3, 3, 3 and 1, which is four calls; six averages at two a call make three.
TEST_F(HistoryRead, ReadsChainByPointsAndReturnEachValueOnce) {
    struct Case {
        Kind kind;
        unsigned int calls;
        std::vector<double> all;
    };
    const Case cases[] = {
        {Kind::Raw, 4, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        // Averages of the 2-second intervals from base: values 0 | 1,2 | 3,4 | 5,6 | 7,8 | 9.
        {Kind::Processed, 3, {0, 1.5, 3.5, 5.5, 7.5, 9}},
        {Kind::Events, 4, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    };
    for (const Case& c : cases) {
        // Drops the records of the kind before, so that lastRecord() and the application's
        // counters speak of this case alone.
        App::reset();
        std::vector<double> seen;
        ByteStringStruct point;
        std::vector<unsigned int> numbers;
        for (unsigned int n = 0; n < c.calls; ++n) {
            call(c.kind, {point});
            const ServerResponseRecord record = lastRecord();
            ASSERT_EQ(record.historyResults.size(), 1u);
            const HistoryReadResultStruct& result = record.historyResults[0];
            EXPECT_EQ(result.m_statusCode, OpcUa_Good);
            for (double v : valuesOf(result)) seen.push_back(v);
            // Every call but the last must leave a point and the last must leave none. A point too
            // many would send the client into an extra, empty read.
            if (n + 1 < c.calls) {
                ASSERT_EQ(result.m_continuationPoint.m_length, 4u) << "call " << n;
                const unsigned int number = numberOf(result.m_continuationPoint);
                // A renewed point never repeats the number the client sent.
                for (unsigned int earlier : numbers) EXPECT_NE(number, earlier);
                numbers.push_back(number);
                // Still one after a continued call: the renewed point takes the place of the one
                // that was sent in and does not pile up beside it.
                EXPECT_EQ(historyPoints(), 1u);
            } else {
                EXPECT_EQ(result.m_continuationPoint.m_length, 0u);
            }
            point = result.m_continuationPoint;
        }
        // Equality of the whole sequence shows that no value is lost, repeated or out of order
        // where one call ends and the next begins.
        EXPECT_EQ(seen, c.all);
        EXPECT_EQ(historyPoints(), 0u);
    }
}

// Releasing is a read call with the release flag set. The library answers it alone, so the
// application's call count must stand still while its count of deleted points goes up by two.
TEST_F(HistoryRead, ReleasingDeletesThePointsWithoutTheApplication) {
    call(Kind::Raw, {ByteStringStruct(), ByteStringStruct()});
    const ServerResponseRecord first = lastRecord();
    ASSERT_EQ(historyPoints(), 2u);
    const int callsBefore = App::calls();
    const int deletedBefore = App::deletedPoints();

    // The third node has no point, so there is nothing to release and its slot is refused. The two
    // before it still succeed, since each node is judged by itself.
    call(Kind::Raw,
         {first.historyResults[0].m_continuationPoint, first.historyResults[1].m_continuationPoint, ByteStringStruct()},
         3, true);
    const ServerResponseRecord released = lastRecord();
    EXPECT_EQ(App::calls(), callsBefore);
    ASSERT_EQ(released.historyResults.size(), 3u);
    EXPECT_EQ(released.historyResults[0].m_statusCode, OpcUa_Good);
    EXPECT_EQ(released.historyResults[1].m_statusCode, OpcUa_Good);
    EXPECT_EQ(released.historyResults[2].m_statusCode, OpcUa_BadContinuationPointInvalid);
    for (const HistoryReadResultStruct& result : released.historyResults)
        EXPECT_EQ(result.m_continuationPoint.m_length, 0u);
    EXPECT_EQ(historyPoints(), 0u);
    EXPECT_EQ(App::deletedPoints(), deletedBefore + 2);

    // Released twice: the point is gone.
    call(Kind::Raw, {first.historyResults[0].m_continuationPoint}, 3, true);
    EXPECT_EQ(lastRecord().historyResults[0].m_statusCode, OpcUa_BadContinuationPointInvalid);
}

// A point in use by a running read is out of reach for others until that read has ended. Otherwise
// two reads could continue from the same position and change its context together.
TEST_F(HistoryRead, APointIsTakenByOneCallOnly) {
    call(Kind::Raw, {ByteStringStruct()});
    const ByteStringStruct point = lastRecord().historyResults[0].m_continuationPoint;

    // Deferred, the application keeps the transaction unanswered, so the point stays attached to
    // the holder's request while the next call names it.
    App::setDeferred(true);
    KwCmnPointer<QxServerHistoryReadTransaction> holder = call(Kind::Raw, {point});
    EXPECT_TRUE(holder->getRequests()[0]->hasContinuationPoint_API());
    // 10,000 nodes naming the point the first call holds: none takes it.
    App::setDeferred(false);
    std::vector<ByteStringStruct> many(10000, point);
    call(Kind::Raw, many);
    const ServerResponseRecord record = lastRecord();
    ASSERT_EQ(record.historyResults.size(), 10000u);
    for (const HistoryReadResultStruct& result : record.historyResults)
        ASSERT_EQ(result.m_statusCode, OpcUa_BadContinuationPointInvalid);
    EXPECT_EQ(historyPoints(), 1u);

    // The holder continues normally.
    App::readRawRequest(static_cast<QxServerHistoryReadRawTransaction*>(holder.get()),
                        holder->getRequests()[0].get());
    const HistoryReadResultStruct continued = lastRecord().historyResults[0];
    EXPECT_EQ(valuesOf(continued), (std::vector<double>{3, 4, 5}));
    EXPECT_NE(numberOf(continued.m_continuationPoint), numberOf(point));
}

// Tries points of wrong length, with an unknown number, from another session and of another kind.
// Refusing them must not cost the owner the real point, which is used once more at the end.
TEST_F(HistoryRead, HostilePointNumbersAreRefused) {
    call(Kind::Raw, {ByteStringStruct()});
    const ByteStringStruct point = lastRecord().historyResults[0].m_continuationPoint;
    const unsigned int number = numberOf(point);

    // Every length from 0 to 8 (the first bytes of the live number, then more).
    for (unsigned int length = 0; length <= 8; ++length) {
        std::vector<unsigned char> bytes(length, 0xEE);
        // Lays out the live number with its lowest byte first. Length 2 gives its two low bytes
        // only, and length 6 gives all four followed by two bytes of 0xEE, so a parser that
        // ignored the length would accept the longer ones.
        for (unsigned int i = 0; i < length && i < 4; ++i) bytes[i] = static_cast<unsigned char>(number >> (8 * i));
        if (length == 4) bytes[0] ^= 0x55;  // an unknown number
        call(Kind::Raw, {Bytes(bytes)}, 3, false);
        const unsigned int status = lastRecord().historyResults[0].m_statusCode;
        // No bytes at all is not a bad point but the start of a new read. It succeeds and leaves a
        // point of its own, which is the second one counted further down.
        if (length == 0) EXPECT_EQ(status, OpcUa_Good);
        else EXPECT_EQ(status, OpcUa_BadContinuationPointInvalid) << "length " << length;
    }

    // Another session's point, and a raw point named by an event read.
    KwCmnPointer<QxServerSession> other(new QxServerSession());
    other->setSessionNumber(4);
    other->setActivated(true);
    call(Kind::Raw, {point}, 3, false, other.get());
    EXPECT_EQ(lastRecord().historyResults[0].m_statusCode, OpcUa_BadContinuationPointInvalid);
    // The number is live and the session is right, but the point belongs to a raw read. The
    // refusal must also leave it idle and in place, or the raw read below would fail.
    call(Kind::Events, {point});
    EXPECT_EQ(lastRecord().historyResults[0].m_statusCode, OpcUa_BadContinuationPointInvalid);
    // The point itself is still usable by its owner (the read without a point made a second one).
    EXPECT_EQ(historyPoints(), 2u);
    call(Kind::Raw, {point});
    EXPECT_EQ(lastRecord().historyResults[0].m_statusCode, OpcUa_Good);
}

// A session keeps at most 100 history points and drops idle ones to make room for new ones. A
// point attached to a running request must not be chosen, however old it is.
TEST_F(HistoryRead, AtTheLimitOnlyIdlePointsAreEvicted) {
    App::setDeferred(true);
    KwCmnPointer<QxServerHistoryReadTransaction> busy = call(Kind::Raw, {ByteStringStruct()});
    App::setDeferred(false);
    QxServerHistoryReadRequest* busyRequest = busy->getRequests()[0].get();
    QxServerHistoryReadContinuationPoint* inUse = nullptr;
    // Creating a point and attaching it are two steps. Only the second ties it to the request and
    // so marks it as in use; the pointer handed out is a reference of the test's own, released at
    // the end.
    ASSERT_EQ(code(busyRequest->createContinuationPoint_API(&inUse)), OpcUa_Good);
    ASSERT_EQ(code(busyRequest->setContinuationPoint_API(inUse)), OpcUa_Good);

    // One busy point and 3 * 50 new ones make 151. The first round reaches 51, the second drops 1
    // to stay at 100 and the third drops 50, which gives the 51 deleted points expected below.
    for (int round = 0; round < 3; ++round) {
        call(Kind::Raw, std::vector<ByteStringStruct>(50));
        EXPECT_LE(historyPoints(), 100u);
    }
    EXPECT_EQ(historyPoints(), 100u);
    EXPECT_EQ(App::deletedPoints(), 51);
    // The point in use survived.
    EXPECT_TRUE(busyRequest->hasContinuationPoint_API());
    // Looks the point up by its type, 1 for raw reads, and its number. A null result would mean
    // that the session had evicted it while the request still used it.
    EXPECT_FALSE(m_session->findContinuationPoint(1, inUse->getClientContinuationPoint()).isNull());
    inUse->release();
}

/* Each point of an event read keeps a copy of the call's filter, which the
 * client chooses: the copy is charged to the session's budget in bytes.
 * Points of a large filter stop at the budget while small ones still fit;
 * released points, and those of a closed session, give their bytes back. */
TEST_F(HistoryRead, EventPointsAreChargedForTheFilterTheyCopy) {
    const unsigned int kind = QxServerContinuationPoint::HistoryReadEvent;
    // 100 select clauses of 10 names of 40 characters: 40,000 characters in the paths alone.
    const unsigned long long characters = 100 * 10 * 40;
    // One point is made, measured and released first, so the budget below can be given in
    // multiples of the real charge and the test does not depend on how the library counts its
    // bytes.
    m_filter = LongPathFilter(100, 10, 40);
    call(Kind::Events, {ByteStringStruct()});
    const ByteStringStruct measured = lastRecord().historyResults[0].m_continuationPoint;
    const unsigned long long large = m_session->getContinuationPointBytes(kind);
    EXPECT_GT(large, characters);
    call(Kind::Events, {measured}, 3, true);
    ASSERT_EQ(m_session->getContinuationPointBytes(kind), 0u);

    // Room for two and a half such points.
    HistoryPointBudget budget(large * 5 / 2);
    // Starts before the reads so that the warning about the budget is caught when the third large
    // point is refused.
    LogCapture log;
    call(Kind::Events, {ByteStringStruct(), ByteStringStruct()});
    const ServerResponseRecord made = lastRecord();
    ASSERT_EQ(made.historyResults.size(), 2u);
    EXPECT_EQ(m_session->getContinuationPointBytes(kind), 2 * large);
    // A read continues both: while it runs neither is idle, so nothing can make room.
    App::setDeferred(true);
    KwCmnPointer<QxServerHistoryReadTransaction> running =
        call(Kind::Events, {made.historyResults[0].m_continuationPoint, made.historyResults[1].m_continuationPoint});
    App::setDeferred(false);
    call(Kind::Events, {ByteStringStruct()});
    // The node fails as a whole: with no room for a point the client could not fetch the rest, so
    // the status says so and no point is returned.
    EXPECT_EQ(lastRecord().historyResults[0].m_statusCode, OpcUa_BadNoContinuationPoints);
    EXPECT_EQ(lastRecord().historyResults[0].m_continuationPoint.m_length, 0u);
    bool warned = false;
    for (const CapturedRecord& record : log.records())
        warned = warned || (record.level == NaltoUtil::TraceLevel::Warning &&
                            record.message.find("MaxHistoryContinuationPointBytesPerSession") != std::string::npos);
    EXPECT_TRUE(warned);
    // A read without a filter still leaves its point.
    m_filter.clear();
    call(Kind::Events, {ByteStringStruct()});
    const ByteStringStruct small = lastRecord().historyResults[0].m_continuationPoint;
    EXPECT_EQ(lastRecord().historyResults[0].m_statusCode, OpcUa_Good);
    EXPECT_EQ(small.m_length, 4u);
    EXPECT_EQ(App::deletedPoints(), 1);  // only the measured one

    // The running read ends with both points renewed; released, they give the budget back.
    running->complete_API(QxStatus(OpcUa_Good));
    const ServerResponseRecord renewed = lastRecord();
    ASSERT_EQ(renewed.historyResults.size(), 2u);
    call(Kind::Events,
         {renewed.historyResults[0].m_continuationPoint, renewed.historyResults[1].m_continuationPoint, small}, 3,
         true);
    for (const HistoryReadResultStruct& result : lastRecord().historyResults) EXPECT_EQ(result.m_statusCode, OpcUa_Good);
    EXPECT_EQ(m_session->getContinuationPointBytes(kind), 0u);
    m_filter = LongPathFilter(100, 10, 40);
    // With the charge back at zero, two large points must fit again without an eviction. If
    // released points kept their bytes charged, this call would be refused or would have to drop
    // others.
    const int deleted = App::deletedPoints();
    call(Kind::Events, {ByteStringStruct(), ByteStringStruct()});
    for (const HistoryReadResultStruct& result : lastRecord().historyResults) {
        EXPECT_EQ(result.m_statusCode, OpcUa_Good);
        EXPECT_EQ(result.m_continuationPoint.m_length, 4u);
    }
    EXPECT_EQ(App::deletedPoints(), deleted);  // room without dropping any
    EXPECT_EQ(m_session->getContinuationPointBytes(kind), 2 * large);

    // The session closes: its points go with their charge.
    m_session->close(nullptr);
    EXPECT_EQ(m_session->getContinuationPointBytes(kind), 0u);
    EXPECT_EQ(App::deletedPoints(), deleted + 2);
}

// A processed read's point keeps its own node's aggregate type, not the call's list of one per node.
TEST_F(HistoryRead, ProcessedPointsDoNotCopyTheCallsAggregateList) {
    const unsigned int kind = QxServerContinuationPoint::HistoryReadProcessed;
    unsigned long long perPoint[2] = {0, 0};
    // Both numbers stay below the session's limit of 100 points, so none is evicted and the
    // division below counts every point made.
    const unsigned int nodes[2] = {1, 80};
    for (int i = 0; i < 2; ++i) {
        // The list in the details grows with the number of nodes. If a point copied it, each point
        // of the second call would be charged for 80 ids and not one, and the two averages would
        // differ.
        m_aggregates.assign(nodes[i], m_average);
        call(Kind::Processed, std::vector<ByteStringStruct>(nodes[i]));
        ASSERT_EQ(historyPoints(), nodes[i]);
        perPoint[i] = m_session->getContinuationPointBytes(kind) / nodes[i];
        // Empties the session between the rounds, or the second round's count and bytes would
        // include the first round's point.
        std::vector<KwCmnPointer<QxServerContinuationPoint>> left;
        m_session->removeAllContinuationPoints(left);
    }
    EXPECT_GT(perPoint[0], 0u);
    EXPECT_EQ(perPoint[1], perPoint[0]);
}

// A point is of use only to a client that learned its number. If the response cannot be sent,
// because its time has run out or the session has ended, the points made for it must be deleted
// and not wait in the session.
TEST_F(HistoryRead, NoPointOutlivesAnUnsentResponse) {
    struct Case {
        const char* name;
        bool timeout;
    };
    for (const Case& c : {Case{"timeout", true}, Case{"session closed", false}}) {
        App::reset();
        App::setDeferred(true);
        m_session->setActivated(true);
        KwCmnPointer<QxServerHistoryReadTransaction> transaction =
            call(Kind::Raw, {ByteStringStruct(), ByteStringStruct()}, 3, false, nullptr, 500);
        App::setDeferred(false);
        // 600 ticks go past the timeout hint of 500 given above. The other case leaves the clock
        // alone and ends the session's activity instead, so each case has one cause only.
        if (c.timeout) g_tick += 600;
        else m_session->setActivated(false);
        // The application answers too late, but it still answers: each request makes its point as
        // usual, and completing the transaction must then take back both, one per node.
        for (const KwCmnPointer<QxServerHistoryReadRequest>& request : transaction->getRequests())
            App::readRawRequest(static_cast<QxServerHistoryReadRawTransaction*>(transaction.get()), request.get());
        // Records of another kind are allowed here; what must not appear is a regular response,
        // since it would carry the points.
        for (const ServerResponseRecord& record : App::records())
            EXPECT_NE(record.kind, ServerResponseRecord::Response) << c.name;
        EXPECT_EQ(historyPoints(), 0u) << c.name;
        EXPECT_EQ(App::deletedPoints(), 2) << c.name;
    }
}

// Lets a completing read and a closing session run against each other, forty times to meet
// different interleavings. Whichever comes first, no point may be added after the close has
// emptied the session.
TEST_F(HistoryRead, CompletionRacingASessionCloseLeavesNoPoint) {
    for (int round = 0; round < 40; ++round) {
        App::reset();
        m_session->setActivated(true);
        App::setDeferred(true);
        KwCmnPointer<QxServerHistoryReadTransaction> transaction =
            call(Kind::Raw, {ByteStringStruct(), ByteStringStruct()});
        App::setDeferred(false);
        std::thread completer([&transaction] {
            for (const KwCmnPointer<QxServerHistoryReadRequest>& request : transaction->getRequests())
                App::readRawRequest(static_cast<QxServerHistoryReadRawTransaction*>(transaction.get()),
                                    request.get());
        });
        std::thread closer([this] {
            // What a close does to the points: the session stops answering, then lets its points go.
            {
                // The flag changes under the session's lock, so a completion that works under the
                // same lock sees the session either active or closed. The block ends before the
                // points are removed, so the lock is not held during the removal.
                NaltoUtil::SyncLock guard(m_session->getLock());
                m_session->setActivated(false);
            }
            std::vector<KwCmnPointer<QxServerContinuationPoint>> removed;
            m_session->removeAllContinuationPoints(removed);
        });
        completer.join();
        closer.join();
        // Asked only after both threads have ended. A point found now was added behind the
        // closer's back and would stay until the session itself goes.
        std::vector<KwCmnPointer<QxServerContinuationPoint>> left;
        m_session->removeAllContinuationPoints(left);
        // Either the points were sent and then closed away, or never sent and deleted.
        EXPECT_TRUE(left.empty()) << "round " << round;
    }
}

// Start, end and count bound an event read, and two of them must be given. A count of 0 means not
// given: a start with count 0 is refused, while a start with count 10 or with an end is accepted.
TEST_F(HistoryRead, EventDetailsNeedTwoOfStartEndAndCount) {
    struct Case {
        bool start, end;
        unsigned int count;
        unsigned int expected;
    };
    const Case cases[] = {{true, false, 0, OpcUa_BadInvalidArgument}, {true, false, 10, OpcUa_Good},
                          {true, true, 0, OpcUa_Good},                {false, false, 5, OpcUa_BadInvalidArgument},
                          {false, true, 5, OpcUa_Good},               {false, false, 0, OpcUa_BadInvalidArgument}};
    // Never started, so it can do without a session or a pending call. The same transaction takes
    // the details of every case, each set replacing the one before.
    KwCmnPointer<QxServerHistoryReadEventTransaction> transaction(new QxServerHistoryReadEventTransaction(
        static_cast<tagEnumTimestampsToReturn>(0), false, nullptr, nullptr, nullptr, 0, nullptr, 0, 0));
    for (const Case& c : cases) {
        HistoryReadDetailsStruct held;
        ReadEventDetailsStruct* events = new ReadEventDetailsStruct();
        if (c.start) events->m_startTime = DateTimeStruct(App::cBase);
        if (c.end) events->m_endTime = DateTimeStruct(App::cBase + App::cSecond);
        events->m_numValuesPerNode = c.count;
        held.m_pDetails = events;
        EXPECT_EQ(code(transaction->setHistoryReadDetails(held)), c.expected)
            << c.start << c.end << c.count;
    }
    // Details of another kind, or none, give an internal error and not an invalid argument. The
    // client's choice of times is answered with the latter.
    EXPECT_EQ(code(transaction->setHistoryReadDetails(details(Kind::Raw, 3))), OpcUa_BadInternalError);
    EXPECT_EQ(code(transaction->setHistoryReadDetails(HistoryReadDetailsStruct())), OpcUa_BadInternalError);
}

// Follows a request through its states. Points may be created freely until one is attached; after
// that a further one can be neither attached nor created, and completing the request sends the
// attached one.
TEST_F(HistoryRead, CreatingAndAttachingPoints) {
    App::setDeferred(true);
    KwCmnPointer<QxServerHistoryReadTransaction> transaction = call(Kind::Raw, {ByteStringStruct()});
    // Held: the transaction lets its requests go once it is complete.
    KwCmnPointer<QxServerHistoryReadRequest> request = transaction->getRequests()[0];
    QxServerHistoryReadContinuationPoint* first = nullptr;
    QxServerHistoryReadContinuationPoint* second = nullptr;
    ASSERT_EQ(code(request->createContinuationPoint_API(&first)), OpcUa_Good);
    ASSERT_EQ(code(request->createContinuationPoint_API(&second)), OpcUa_Good);
    EXPECT_NE(first, second);
    EXPECT_EQ(first->getType_API(), 1);
    // Two points exist by now, but neither is attached, so the request has none to delete.
    EXPECT_EQ(code(request->deleteContinuationPoint_API()), OpcUa_BadContinuationPointInvalid);
    EXPECT_EQ(code(request->setContinuationPoint_API(first)), OpcUa_Good);
    // Attaching the same point again is accepted and changes nothing; only a different one is a
    // conflict.
    EXPECT_EQ(code(request->setContinuationPoint_API(first)), OpcUa_Good);
    EXPECT_EQ(code(request->setContinuationPoint_API(second)), OpcUa_BadInvalidState);
    QxServerHistoryReadContinuationPoint* third = nullptr;
    EXPECT_EQ(code(request->createContinuationPoint_API(&third)), OpcUa_BadInvalidState);
    EXPECT_EQ(third, nullptr);
    // A point of another kind does not continue a raw read.
    ReadEventDetailsStruct eventDetails;
    KwCmnPointer<QxServerHistoryReadEventContinuationPoint> eventPoint(
        new QxServerHistoryReadEventContinuationPoint(eventDetails, static_cast<tagEnumTimestampsToReturn>(0)));
    // The kind of the point is what is refused here: this status differs from the invalid state
    // that a second raw point was given above.
    EXPECT_EQ(code(request->setContinuationPoint_API(eventPoint.get())), OpcUa_BadInvalidArgument);

    EXPECT_EQ(code(request->complete_API()), OpcUa_Good);
    EXPECT_EQ(code(request->complete_API()), OpcUa_BadNothingToDo);
    const HistoryReadResultStruct result = lastRecord().historyResults[0];
    EXPECT_EQ(result.m_continuationPoint.m_length, 4u);
    // The number sent to the client is that of the attached point. The second one was created but
    // not attached and does not appear in the response.
    EXPECT_EQ(numberOf(result.m_continuationPoint), first->getClientContinuationPoint());
    // createContinuationPoint_API handed out both pointers with a reference for the caller, which
    // has to be given back whether or not the point was attached.
    first->release();
    second->release();
}

// Without a handler in the callback table, start() must log which slot is empty and return an
// internal error. With a handler that fails, start() must pass its status on unchanged.
TEST_F(HistoryRead, EmptyOrFailingSlots) {
    struct Case {
        Kind kind;
        const char* source;
        const char* message;
    };
    const Case cases[] = {
        {Kind::Raw, "qxserverhistoryreadtransaction",
         "Invalid callback handle for m_QxSHistoryReadRawTransactionHandleRequests!"},
        {Kind::Processed, "qxserverhistoryreadtransaction",
         "Invalid callback handle for m_QxSHistoryReadProcessedTransactionHandleRequests!"},
        {Kind::Events, "qxserverhistoryreadtransaction",
         "Invalid callback handle for m_QxSHistoryReadEventTransactionHandleRequests!"}};
    // The empty braces set every function pointer in the table to null, so each of the three kinds
    // finds its slot unfilled.
    QxServerCallbackFunctions empty = {};
    QxServerAdvise(&empty);
    for (const Case& c : cases) {
        LogCapture log;
        KwCmnPointer<QxServerHistoryReadTransaction> transaction;
        const auto stamps = static_cast<tagEnumTimestampsToReturn>(0);
        if (c.kind == Kind::Raw)
            transaction = new QxServerHistoryReadRawTransaction(stamps, false, m_session.get(), nullptr, nullptr, 0,
                                                                nullptr, 0, 0);
        else if (c.kind == Kind::Processed)
            transaction = new QxServerHistoryReadProcessedTransaction(stamps, false, m_session.get(), nullptr,
                                                                      nullptr, 0, nullptr, 0, 0);
        else
            transaction = new QxServerHistoryReadEventTransaction(stamps, false, m_session.get(), nullptr, nullptr,
                                                                  0, nullptr, 0, 0);
        EXPECT_EQ(code(transaction->start()), OpcUa_BadInternalError);
        bool logged = false;
        for (const CapturedRecord& record : log.records())
            logged = logged || (record.level == NaltoUtil::TraceLevel::Error && record.message == c.message);
        EXPECT_TRUE(logged) << c.message;
    }
    QxServerCallbackFunctions failing = {};
    // A lambda that captures nothing converts to a plain function pointer, which is what the slot
    // holds.
    failing.m_QxSHistoryReadRawTransactionHandleRequests = [](void*) -> unsigned int {
        return OpcUa_BadHistoryOperationUnsupported;
    };
    QxServerAdvise(&failing);
    KwCmnPointer<QxServerHistoryReadTransaction> transaction(new QxServerHistoryReadRawTransaction(
        static_cast<tagEnumTimestampsToReturn>(0), false, m_session.get(), nullptr, nullptr, 0, nullptr, 0, 0));
    EXPECT_EQ(code(transaction->start()), OpcUa_BadHistoryOperationUnsupported);
}

// call() asks for nodes 100, 101 and 102: the first is a variable, the second an object and the
// third does not exist. Each gets a status of its own.
TEST_F(HistoryRead, TheVariableOfARequest) {
    KwCmnPointer<QxServerVariable> variable(new QxServerVariable());
    variable->m_nodeId = Id(2, 100);
    ASSERT_EQ(code(m_root->addNode(variable.get())), OpcUa_Good);
    KwCmnPointer<QxServerBaseNode> object = node(1, 101, "Object");

    App::setDeferred(true);
    KwCmnPointer<QxServerHistoryReadTransaction> transaction =
        call(Kind::Raw, {ByteStringStruct(), ByteStringStruct(), ByteStringStruct()});
    QxServerVariable* out = nullptr;
    ASSERT_EQ(code(transaction->getRequests()[0]->getVariable_API(&out)), OpcUa_Good);
    EXPECT_EQ(out, variable.get());
    // out still holds the variable from the call above. A pointer that is not null is refused,
    // since overwriting it would lose the reference it stands for; this is why it is released and
    // set to null before the next call.
    EXPECT_EQ(code(transaction->getRequests()[0]->getVariable_API(&out)), OpcUa_BadInvalidArgument);
    out->release();
    out = nullptr;
    EXPECT_EQ(code(transaction->getRequests()[1]->getVariable_API(&out)), OpcUa_BadNotReadable);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(code(transaction->getRequests()[2]->getVariable_API(&out)), OpcUa_BadNodeIdUnknown);
    EXPECT_EQ(out, nullptr);
}

// A point carries a context of plain bytes by which the application finds its place again. The
// timestamp and ByteString forms are views of those bytes, so each getter has to check that they
// fit its form.
TEST_F(HistoryRead, ContextForms) {
    ReadRawModifiedDetailsStruct raw;
    KwCmnPointer<QxServerHistoryReadRawContinuationPoint> point(
        new QxServerHistoryReadRawContinuationPoint(raw, static_cast<tagEnumTimestampsToReturn>(2)));
    DateTimeStruct time(App::cBase), back;
    EXPECT_EQ(code(point->getContextAsTimestamp_API(&back)), OpcUa_BadInternalError);  // no context
    ASSERT_EQ(code(point->setContextFromTimestamp_API(&time)), OpcUa_Good);
    EXPECT_EQ(code(point->getContextAsTimestamp_API(&back)), OpcUa_Good);
    EXPECT_EQ(back.getValue(), App::cBase);
    EXPECT_EQ(code(point->getContextAsTimestamp_API(nullptr)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(point->setContextFromTimestamp_API(nullptr)), OpcUa_BadInvalidArgument);
    // A timestamp takes exactly 8 bytes. The lengths chosen lie on both sides of that, and 16, a
    // whole multiple, must be refused as well.
    for (unsigned int length : {1u, 7u, 9u, 16u}) {
        std::vector<unsigned char> bytes(length, 1);
        ASSERT_EQ(code(point->setContext_API(bytes.data(), length)), OpcUa_Good);
        EXPECT_EQ(code(point->getContextAsTimestamp_API(&back)), OpcUa_BadInternalError) << length;
    }

    // The ByteString form, and a stored length that claims more than the context holds.
    const ByteStringStruct text = Bytes({'a', 'b', 'c'});
    ASSERT_EQ(code(point->setContextFromByteString_API(&text)), OpcUa_Good);
    ByteStringStruct copy;
    ASSERT_EQ(code(point->getContextAsByteString_API(&copy)), OpcUa_Good);
    EXPECT_TRUE(copy == text);
    // The ByteString form begins with its length in four bytes, lowest first. Here it claims 200
    // while only two bytes follow, so trusting it would read far beyond the context.
    const unsigned char lying[] = {200, 0, 0, 0, 'a', 'b'};
    ASSERT_EQ(code(point->setContext_API(lying, sizeof lying)), OpcUa_Good);
    EXPECT_EQ(code(point->getContextAsByteString_API(&copy)), OpcUa_BadInvalidArgument);

    // Must exist before the point is constructed, because the missing aggregate is reported by the
    // constructor.
    LogCapture log;
    ReadProcessedDetailsStruct processed;
    KwCmnPointer<QxServerHistoryReadProcessedContinuationPoint> noAggregate(
        new QxServerHistoryReadProcessedContinuationPoint(processed, nullptr, static_cast<tagEnumTimestampsToReturn>(0)));
    bool logged = false;
    for (const CapturedRecord& record : log.records())
        logged = logged || (record.level == NaltoUtil::TraceLevel::Error &&
                            record.message == "Error while creating continuation point for HistoryReadProcessed "
                                              "request: AggregateType is NULL");
    EXPECT_TRUE(logged);
    NodeIdStruct* aggregate = nullptr;
    // The point is usable in spite of the error: the getter succeeds and leads to a null node id,
    // so a caller need not expect a null pointer here.
    ASSERT_EQ(code(noAggregate->getAggregateTypeHandle_API(&aggregate)), OpcUa_Good);
    EXPECT_TRUE(aggregate->isNull_API());
}

TEST_F(HistoryRead, ValuesEventsAndAggregateOfARequest) {
    KwCmnPointer<QxServerHistoryReadProcessedTransaction> transaction(new QxServerHistoryReadProcessedTransaction(
        static_cast<tagEnumTimestampsToReturn>(0), false, nullptr, nullptr, nullptr, 0, nullptr, 0, 0));
    KwCmnPointer<QxServerHistoryReadProcessedRequest> request(
        new QxServerHistoryReadProcessedRequest(transaction.get()));
    // Starts as a real id to show that the failing getter clears its output and does not leave the
    // old value for the caller to mistake for the aggregate.
    NodeIdStruct aggregate = Id(0, 1);
    EXPECT_EQ(code(request->getAggregateType_API(&aggregate)), OpcUa_BadInvalidState);
    EXPECT_TRUE(aggregate.isNull_API());
    request->setAggregateType(&m_average);
    EXPECT_EQ(code(request->getAggregateType_API(&aggregate)), OpcUa_Good);
    EXPECT_TRUE(aggregate == m_average);

    DataValueStruct a, b;
    a.m_value.setInt32(1);
    b.m_value.setInt32(2);
    // The gap is in the middle on purpose. The result is sized for three values first and copying
    // stops at the null entry, so value 0 is set and both 1 and 2 stay empty, although the last
    // entry was valid.
    const DataValueStruct* withNull[] = {&a, nullptr, &b};
    EXPECT_EQ(code(request->setDataValues_API(3, withNull)), OpcUa_BadInvalidArgument);
    const auto* data = static_cast<const HistoryDataStruct*>(request->getResponseDetails()->m_historyData.m_pData);
    ASSERT_EQ(data->m_noOfDataValues, 3u);
    EXPECT_EQ(data->m_dataValues[0].m_value.getInt32(), 1);
    EXPECT_TRUE(data->m_dataValues[1].m_value.isNull());
    EXPECT_TRUE(data->m_dataValues[2].m_value.isNull());
    EXPECT_EQ(code(request->setDataValues_API(0, withNull)), OpcUa_Good);
    // Read through the pointer taken before the second call: the request keeps its history data
    // object and only replaces the contents.
    EXPECT_EQ(data->m_noOfDataValues, 0u);
    EXPECT_EQ(code(request->setDataValues_API(1, nullptr)), OpcUa_BadInvalidArgument);

    KwCmnPointer<QxServerHistoryReadEventRequest> events(new QxServerHistoryReadEventRequest(transaction.get()));
    HistoryEventFieldListStruct list;
    const HistoryEventFieldListStruct* lists[] = {&list, nullptr};
    EXPECT_EQ(code(events->setEvents_API(2, lists)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(static_cast<const HistoryEventStruct*>(events->getResponseDetails()->m_historyData.m_pData)->m_noOfEvents,
              2u);
}

// Pins the class codes as plain numbers, so a shifted enumeration value is noticed. Each object
// must answer to its own code and to that of its base, and must deny an unrelated one.
TEST_F(HistoryRead, ClassCodes) {
    const auto stamps = static_cast<tagEnumTimestampsToReturn>(0);
    KwCmnPointer<QxServerHistoryReadTransaction> raw(
        new QxServerHistoryReadRawTransaction(stamps, false, nullptr, nullptr, nullptr, 0, nullptr, 0, 0));
    KwCmnPointer<QxServerHistoryReadTransaction> processed(
        new QxServerHistoryReadProcessedTransaction(stamps, false, nullptr, nullptr, nullptr, 0, nullptr, 0, 0));
    KwCmnPointer<QxServerHistoryReadTransaction> events(
        new QxServerHistoryReadEventTransaction(stamps, false, nullptr, nullptr, nullptr, 0, nullptr, 0, 0));
    KwCmnPointer<QxServerHistoryReadRequest> rawRequest(new QxServerHistoryReadRawRequest(raw.get()));
    KwCmnPointer<QxServerHistoryReadRequest> processedRequest(
        new QxServerHistoryReadProcessedRequest(processed.get()));
    KwCmnPointer<QxServerHistoryReadRequest> eventRequest(new QxServerHistoryReadEventRequest(events.get()));
    KwCmnPointer<QxServerHistoryReadContinuationPoint> points[] = {
        rawRequest->createContinuationPoint(), processedRequest->createContinuationPoint(),
        eventRequest->createContinuationPoint()};
    struct Row {
        const ApiObject* object;
        // For transactions the base is 32 and for requests 24; points have no separate base and
        // repeat their own code. kind is the type of a point and stays 0 in the rows that have
        // none.
        unsigned int code, base, kind;
    };
    const Row rows[] = {{raw.get(), 33, 32, 0},
                        {processed.get(), 34, 32, 0},
                        {events.get(), 112, 32, 0},
                        {rawRequest.get(), 25, 24, 0},
                        {processedRequest.get(), 26, 24, 0},
                        {eventRequest.get(), 113, 24, 0},
                        {points[0].get(), 99, 99, 1},
                        {points[1].get(), 100, 100, 3},
                        {points[2].get(), 114, 114, 4}};
    for (const Row& row : rows) {
        EXPECT_EQ(static_cast<unsigned int>(row.object->getApiObjectType()), row.code);
        EXPECT_TRUE(row.object->isOfType(static_cast<tagEnumApiClassType>(row.code)));
        EXPECT_TRUE(row.object->isOfType(static_cast<tagEnumApiClassType>(row.base))) << row.code;
        EXPECT_FALSE(row.object->isOfType(static_cast<tagEnumApiClassType>(11)));
    }
    for (unsigned int i = 0; i < 3; ++i)
        EXPECT_EQ(static_cast<unsigned int>(points[i]->getType_API()), rows[6 + i].kind);
    EXPECT_EQ(code(raw->addRequest(nullptr)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(static_cast<unsigned int>(ServiceType_HistoryRead), 9u);
}

// ---------------------------------------------------------------- configuration objects

class HistoricalAccessObjects : public AddressSpaceTest {
protected:
    // Adds the type nodes the test refers to: 2318, 11187 and 2340 are the defaults of the three
    // classes, and 58 is the type given explicitly to show that it takes precedence.
    void SetUp() override {
        AddressSpaceTest::SetUp();
        for (unsigned int number : {58u, 2318u, 11187u, 2340u}) {
            KwCmnPointer<QxServerObjectType> type(new QxServerObjectType());
            type->m_nodeId.setNumeric_API(0, number);
            ASSERT_EQ(code(m_root->addNode(type.get())), OpcUa_Good);
            m_keep.push_back(type.get());
        }
    }
    void TearDown() override {
        // Lets go of the type nodes before the base class takes down the address space they were
        // added to.
        m_keep.clear();
        AddressSpaceTest::TearDown();
    }
    // Makes an object with the type definition left out, so that init_API must choose the default
    // of its class. The object is not added to the root; the returned pointer is what keeps it.
    template <class T>
    KwCmnPointer<T> make(unsigned int number, const char* name) {
        KwCmnPointer<T> o(new T());
        o->m_nodeId.setNumeric_API(2, number);
        QualifiedNameStruct browseName(name, 0);
        o->setBrowseName_API(&browseName);
        EXPECT_EQ(code(o->init_API(nullptr)), OpcUa_Good);
        return o;
    }
    std::vector<KwCmnPointer<QxServerBaseNode>> m_keep;
};

// Checks the default type and class codes of the three objects first, then how a historical
// configuration finds its aggregate configuration among the nodes it refers to.
TEST_F(HistoricalAccessObjects, DefaultTypesCodesAndTheConfigurationLookup) {
    KwCmnPointer<QxServerHistoricalDataConfiguration> history =
        make<QxServerHistoricalDataConfiguration>(1, "HA Configuration");
    KwCmnPointer<QxServerAggregateConfiguration> configuration =
        make<QxServerAggregateConfiguration>(2, "AggregateConfiguration");
    KwCmnPointer<QxServerAggregateFunction> function = make<QxServerAggregateFunction>(3, "Average");
    struct Row {
        QxServerObject* object;
        unsigned int type, code;
    };
    for (const Row& row : {Row{history.get(), 2318, 107}, Row{configuration.get(), 11187, 108},
                           Row{function.get(), 2340, 110}}) {
        NodeIdStruct type;
        ASSERT_EQ(code(row.object->getTypeDefinitionId(&type)), OpcUa_Good);
        EXPECT_TRUE(type == Id(0, row.type)) << row.code;
        EXPECT_EQ(static_cast<unsigned int>(row.object->getApiObjectType()), row.code);
        EXPECT_TRUE(row.object->isOfType(static_cast<tagEnumApiClassType>(12)));
        EXPECT_FALSE(row.object->isOfType(static_cast<tagEnumApiClassType>(11)));
    }
    // An explicit type definition wins over the default.
    KwCmnPointer<QxServerAggregateFunction> typed(new QxServerAggregateFunction());
    typed->m_nodeId.setNumeric_API(2, 4);
    NodeIdStruct base = Id(0, 58);
    ASSERT_EQ(code(typed->init_API(&base)), OpcUa_Good);
    NodeIdStruct type;
    ASSERT_EQ(code(typed->getTypeDefinitionId(&type)), OpcUa_Good);
    EXPECT_TRUE(type == base);

    // Without a reference the lookup returns null. Only the link made next, and not the mere
    // existence of a matching object, lets it find the configuration.
    EXPECT_EQ(history->getAggregateConfiguration_API(), nullptr);
    ASSERT_EQ(link(history.get(), 47, configuration.get()), OpcUa_Good);
    QxServerAggregateConfiguration* found = history->getAggregateConfiguration_API();
    EXPECT_EQ(found, configuration.get());
    // The lookup returns its result with a reference for the caller. The test for null keeps a
    // failed EXPECT above from turning into a crash.
    if (found != nullptr) found->release();

    // A plain Object named "AggregateConfiguration" is not one.
    KwCmnPointer<QxServerHistoricalDataConfiguration> other = make<QxServerHistoricalDataConfiguration>(5, "Other");
    KwCmnPointer<QxServerObject> plain = make<QxServerObject>(6, "AggregateConfiguration");
    // Same reference type and same browse name as in the successful lookup, so the class of the
    // target is the one thing left that can make the result null.
    ASSERT_EQ(link(other.get(), 47, plain.get()), OpcUa_Good);
    EXPECT_EQ(other->getAggregateConfiguration_API(), nullptr);
}

}  // namespace

}  // namespace historyread_test
