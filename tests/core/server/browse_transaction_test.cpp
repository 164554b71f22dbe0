// Browse, BrowseNext and TranslateBrowsePathsToNodeIds transactions: effective
// maximum, request checks, continuation point hand-over and release.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/server/qxserverbrowsetransaction.h"
#include "core/server/qxservertranslatebrowsepathstransaction.h"
#include "core/stackadapter/foundationstack.h"
#include "core/stackadapter/serverresponserecord.h"
#include "core/types/recordlist.h"
#include "opcua_statuscodes.h"
#include "core/application/qxlocalizedtextmanager.h"
#include "tests/utils/log_capture.h"
#include "test_status.h"

namespace browse_transaction_test {

namespace {

// Only the address counts: it is the non-null stack context handed to each transaction that should
// be able to answer. Tests that model a vanished call set the transaction's m_stackContext to null
// instead.
int g_stackContext;
// Responses in the order they went out. Tests index it, so one that runs a helper which sends its
// own response must either clear the list first or count that response in.
std::vector<ServerResponseRecord> g_records;
int g_deleted = 0;
size_t g_recordsAtLastDelete = 0;  // responses already out when slot 9 last ran
int g_handled = 0;
std::mutex g_recordsMutex;  // responses may come from several threads
// Copies the record, so tests can inspect it after the transaction is gone. The tests read the
// list without the mutex, which works only because they do so after joining their threads.
void sink(const ServerResponseRecord& record) {
    std::lock_guard<std::mutex> guard(g_recordsMutex);
    g_records.push_back(record);
}
// Shares the mutex with sink, so the number of responses stored with a deletion is exact at that
// moment. A value of 1 after one response shows the deletion was reported afterwards, not before.
void onDeleted(void*, unsigned int, void*) {
    std::lock_guard<std::mutex> guard(g_recordsMutex);
    ++g_deleted;
    g_recordsAtLastDelete = g_records.size();
}
// Stands in for all three request handlers. It completes nothing, so requests stay open after
// start() and the test itself plays the handler by calling complete_API.
unsigned int handleNothing(void*) {
    ++g_handled;
    return 0;
}
// Builds the four-byte form of an id, lowest byte first: 0x01020304 becomes 04 03 02 01.
std::vector<unsigned char> clientBytes(unsigned int id) {
    return {static_cast<unsigned char>(id), static_cast<unsigned char>(id >> 8), static_cast<unsigned char>(id >> 16),
            static_cast<unsigned char>(id >> 24)};
}

// Runs the two on threads of their own, let go together, and waits for both.
void OnTwoThreads(const std::function<void()>& first, const std::function<void()>& second) {
    // Counts arrivals. Each thread adds itself and yields until the count is 2, so neither body
    // can run to its end before the other thread even exists.
    std::atomic<int> ready{0};
    auto together = [&ready] {
        ready.fetch_add(1);
        while (ready.load() < 2) std::this_thread::yield();
    };
    // The lambdas capture locals and parameters by reference, which holds only because both
    // threads are joined before this function returns.
    std::thread one([&] {
        together();
        first();
    });
    std::thread two([&] {
        together();
        second();
    });
    // Joining also makes whatever the two bodies wrote, such as a status stored in a caller's
    // local, visible to the caller without further locking.
    one.join();
    two.join();
}

// Gives each test a fresh transactions' lock, callback table, response sink and activated session.
// The helpers build transactions with their requests already checked and added, but neither
// started nor completed, so a test chooses how each one ends.
class BrowseTransactionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The lock is a static shared by all transactions, so it has to exist before a test builds
        // its first one.
        QxServerDataTransaction::m_TransactionSync = new NaltoUtil::Sync();
        ASSERT_EQ(code(QxLocalizedTextManager::create()), 0u);
        // Zero-initialised so that slots not named below are null rather than garbage.
        QxServerCallbackFunctions table = {};
        table.m_QxSBrowseTransactionHandleRequests = &handleNothing;
        table.m_QxSBrowseNextTransactionHandleRequests = &handleNothing;
        table.m_QxSTranslateBrowsePathsToNodeIdsTransactionHandleRequests = &handleNothing;
        table.m_QxSSessionOnDeleteContinuationPoint = &onDeleted;
        QxServerAdvise(&table);
        FoundationStack::setServerResponseSink(&sink);
        // These globals outlive a test, so leftovers from the previous one would break the exact
        // counts expected here.
        g_records.clear();
        g_deleted = 0;
        g_recordsAtLastDelete = 0;
        g_handled = 0;
        m_session = new QxServerSession();
        // Differs from the number 4 given to the second session in the test with a foreign
        // continuation point.
        m_session->setSessionNumber(3);
        m_session->setActivated(true);
    }
    // Runs after the test body's locals are destroyed, so the transactions a test held in local
    // pointers let go of the lock and session before these are taken down.
    void TearDown() override {
        // An empty table goes in first, so that clearing the session below no longer reaches this
        // file's callbacks.
        QxServerCallbackFunctions table = {};
        QxServerAdvise(&table);
        FoundationStack::setServerResponseSink(nullptr);
        std::vector<KwCmnPointer<QxServerContinuationPoint>> removed;
        m_session->removeAllContinuationPoints(removed);
        // The session is let go while the transactions' lock still exists; the lock is deleted
        // only afterwards.
        m_session = nullptr;
        delete QxServerDataTransaction::m_TransactionSync;
        QxServerDataTransaction::m_TransactionSync = nullptr;
        g_records.clear();
        QxLocalizedTextManager::destroy();
    }
    // Builds a Browse with count requests on nodes 84, 85 and so on. Without a session argument it
    // uses the fixture's; the result still has all its requests open.
    KwCmnPointer<QxServerBrowseTransaction> browse(unsigned int count, int direction = 0,
                                                   QxServerSession* session = nullptr) {
        KwCmnPointer<QxServerBrowseTransaction> t = new QxServerBrowseTransaction(
            session != nullptr ? session : m_session.get(), nullptr, &g_stackContext, 1, nullptr, 0, 0);
        // A maximum of 0 means the client sets no limit of its own; tests that need one call this
        // again with another value.
        t->setTransactionParameters(ViewDescriptionStruct(), 0);
        for (unsigned int i = 0; i < count; ++i) {
            KwCmnPointer<QxServerBrowseRequest> r = new QxServerBrowseRequest(t.get());
            BrowseDescriptionStruct d;
            // Each request gets its own node: with count 3 they are 84, 85 and 86. The direction
            // test reads 84 back from the first.
            d.m_nodeId.setNumeric_API(0, 84 + i);
            d.m_browseDirection = direction;
            // The outcome of the check is stored in the request instead of dropping it. A faulty
            // description thus still occupies its place, and results stay lined up with the
            // client's list.
            r->setStatusCode_API(r->setRequestDetails(&d));
            t->addRequest(r.get());
        }
        return t;
    }
    // A Browse whose one request leaves a point; answers the point's id as the client sees it.
    std::vector<unsigned char> browseWithPoint(QxServerSession* session = nullptr) {
        // The transaction is local and ends with this helper, while the point lives on in the
        // session. That is what lets a later BrowseNext redeem it.
        KwCmnPointer<QxServerBrowseTransaction> t = browse(1, 0, session);
        KwCmnPointer<QxServerBrowseRequest> r = t->getRequestArray()[0];
        QxServerBrowseContinuationPoint* point = nullptr;
        EXPECT_EQ(code(r->createContinuationPoint_API(&point)), code(QxStatus(OpcUa_Good)));
        EXPECT_EQ(code(r->setContinuationPoint_API(point)), code(QxStatus(OpcUa_Good)));
        // Gives back the reference obtained from createContinuationPoint_API. The attached point
        // stays alive without it, as the completion below still names it in the response.
        point->release();
        // Completing the only request sends the response, and this step also gives the point its
        // final id. An id read from the point before this would not be redeemable.
        EXPECT_EQ(code(r->complete_API()), code(QxStatus(OpcUa_Good)));
        // Takes the newest record, so this helper suits only tests where no other thread is
        // sending at the same time.
        const ByteStringStruct& cp = g_records.back().browseResults[0].m_continuationPoint;
        // Copies the bytes out, because callers clear g_records afterwards and a reference into
        // the record would then dangle.
        return std::vector<unsigned char>(cp.getData(), cp.getData() + cp.getLength());
    }
    // Builds a BrowseNext with one request per id, in list order. Ids are resolved while the
    // requests are set up: when this returns without release, a request already holds its point or
    // carries the refusal, even before start().
    KwCmnPointer<QxServerBrowseNextTransaction> browseNext(const std::vector<std::vector<unsigned char>>& points,
                                                           bool release) {
        KwCmnPointer<QxServerBrowseNextTransaction> t =
            new QxServerBrowseNextTransaction(m_session.get(), nullptr, &g_stackContext, 2, nullptr, 0, 0);
        t->setTransactionParameters(release ? 1 : 0);
        for (const std::vector<unsigned char>& bytes : points) {
            KwCmnPointer<QxServerBrowseNextRequest> r = new QxServerBrowseNextRequest(t.get());
            // A borrowed view of the caller's bytes. The const_cast is there only because the
            // stack's structure has a non-const pointer; an empty id gives length 0.
            OpcUa_ByteString b;
            b.Length = static_cast<OpcUa_Int32>(bytes.size());
            b.Data = const_cast<unsigned char*>(bytes.data());
            r->setStatusCode_API(r->setRequestDetails(&b));
            t->addRequest(r.get());
        }
        return t;
    }
    KwCmnPointer<QxServerSession> m_session;
};

// A limit of 0 means none from that side. With two real limits the smaller wins, so 10 and 5 give
// 5 while 3 and 5 give 3; with one, that one holds, so 7 and 0 give 7.
TEST_F(BrowseTransactionTest, EffectiveMaximumTable) {
    struct Case { unsigned int requested, application, expected; };
    for (const Case& c : {Case{0, 0, 0}, Case{10, 5, 5}, Case{0, 5, 5}, Case{3, 5, 3}, Case{7, 0, 7}})
        EXPECT_EQ(QxServerBrowseTransaction::effectiveMaximum(c.requested, c.application), c.expected);
    // Every point a Browse request makes carries it.
    KwCmnPointer<QxServerBrowseTransaction> t = browse(1);
    // Replaces the maximum of 0 set by browse() before the point is made, since the point takes
    // the value over when it is created.
    t->setTransactionParameters(ViewDescriptionStruct(), 3);
    QxServerBrowseContinuationPoint* point = nullptr;
    ASSERT_EQ(code(t->getRequestArray()[0]->createContinuationPoint_API(&point)), code(QxStatus(OpcUa_Good)));
    EXPECT_EQ(point->getRequestedMaxReferencesPerNode_API(), 3u);
    point->release();
    // Ends a transaction whose request was never completed. The same call closes other tests too,
    // and its status matters only where a test looks at the record.
    t->complete_API(QxStatus(OpcUa_BadShutdown));
}

TEST_F(BrowseTransactionTest, ClassCodesAndDiagnosticInfoTypes) {
    KwCmnPointer<QxServerBrowseTransaction> b = browse(1);
    // The inner braces are one empty id, so there is exactly one request and index 0 below exists.
    KwCmnPointer<QxServerBrowseNextTransaction> n = browseNext({{}}, false);
    KwCmnPointer<QxServerTranslateBrowsePathsToNodeIdsTransaction> t =
        new QxServerTranslateBrowsePathsToNodeIdsTransaction(m_session.get(), nullptr, &g_stackContext, 1, nullptr,
                                                             0, 0);
    KwCmnPointer<QxServerTranslateBrowsePathsToNodeIdsRequest> tr =
        new QxServerTranslateBrowsePathsToNodeIdsRequest(t.get());
    // Built directly, without a request or session, because only its class code and type are
    // examined.
    KwCmnPointer<QxServerBrowseContinuationPoint> point(new QxServerBrowseContinuationPoint());
    struct Row {
        const ApiObject* object;
        unsigned int code;
    };
    const Row rows[] = {{b->getRequestArray()[0].get(), 27}, {b.get(), 35},  {n->getRequestArray()[0].get(), 28},
                        {n.get(), 36},                       {tr.get(), 29}, {t.get(), 37},
                        {point.get(), 98}};
    // Compares each of the seven objects with all seven codes, 49 checks in total. isOfType must
    // hold only where object and code share a row, so a class answering to a relative's code fails
    // here.
    for (const Row& row : rows) {
        EXPECT_EQ(static_cast<unsigned int>(row.object->getApiObjectType()), row.code);
        for (const Row& other : rows)  // only its own code
            EXPECT_EQ(row.object->isOfType(static_cast<tagEnumApiClassType>(other.code)), other.code == row.code)
                << row.code << " as " << other.code;
    }
    EXPECT_EQ(static_cast<unsigned int>(point->getType_API()), 0u);
    EXPECT_EQ(b->getRequestArray()[0]->getDiagnosticInfoType(), 6u);
    EXPECT_EQ(n->getRequestArray()[0]->getDiagnosticInfoType(), 7u);
    EXPECT_EQ(tr->getDiagnosticInfoType(), 8u);
    // Only these two transactions had requests added and left open. The translate request was
    // constructed for its transaction but never added to it.
    b->complete_API(QxStatus(OpcUa_BadShutdown));
    n->complete_API(QxStatus(OpcUa_BadShutdown));
}

TEST_F(BrowseTransactionTest, SessionLimitAndPointsNotYetSentOrEvicted) {
    // 101 requests each attaching a point whose response has not gone out: none is idle.
    KwCmnPointer<QxServerBrowseTransaction> busy = browse(101);
    std::vector<KwCmnPointer<QxServerBrowseRequest>> requests = busy->getRequestArray();
    std::vector<unsigned char> unsent;
    // The session holds at most 100 Browse points. Indexes 0 to 99 attach; index 100 is refused,
    // because a full session makes room only by evicting an idle point and none has been sent yet.
    for (size_t i = 0; i < requests.size(); ++i) {
        QxServerBrowseContinuationPoint* point = nullptr;
        ASSERT_EQ(code(requests[i]->createContinuationPoint_API(&point)), code(QxStatus(OpcUa_Good)));
        // Remembers the id the first point has before its response goes out, in order to try
        // redeeming it too early.
        if (i == 0) unsent = clientBytes(point->getClientContinuationPoint());
        EXPECT_EQ(code(requests[i]->setContinuationPoint_API(point)),
                  code(QxStatus(i < 100 ? OpcUa_Good : OpcUa_BadNoContinuationPoints)))
            << i;
        point->release();
    }
    // A refused point must leave no trace: the request holds nothing, the count stays at 100 and
    // no deletion is reported.
    EXPECT_FALSE(requests[100]->hasContinuationPoint_API());
    EXPECT_EQ(m_session->getContinuationPointCount(QxServerContinuationPoint::Browse), 100u);
    EXPECT_EQ(g_deleted, 0);
    // An id whose response has not been sent yet is refused.
    KwCmnPointer<QxServerBrowseNextTransaction> early = browseNext({unsent}, false);
    EXPECT_EQ(code(early->getRequestArray()[0]->getStatusCode_API()),
              static_cast<unsigned int>(OpcUa_BadContinuationPointInvalid));
    early->complete_API(QxStatus(OpcUa_BadShutdown));

    // Sent: the points are idle now, and the oldest gives way to a new one.
    busy->complete_API(QxStatus(OpcUa_BadShutdown));
    // One response answers all 101 requests. Result 0 belongs to the first point attached, which
    // makes it the oldest and the next to be evicted.
    const ByteStringStruct& cp = g_records.back().browseResults[0].m_continuationPoint;
    const std::vector<unsigned char> oldest(cp.getData(), cp.getData() + cp.getLength());
    ASSERT_EQ(oldest.size(), 4u);
    // Adds a point to the full session. The count stays at 100 and one deletion is reported, so
    // the newcomer replaced exactly one idle point.
    browseWithPoint();
    EXPECT_EQ(m_session->getContinuationPointCount(QxServerContinuationPoint::Browse), 100u);
    EXPECT_EQ(g_deleted, 1);
    // Redeeming the oldest id shows which point was evicted: it is now refused like an unknown
    // one.
    KwCmnPointer<QxServerBrowseNextTransaction> evicted = browseNext({oldest}, false);
    EXPECT_EQ(code(evicted->getRequestArray()[0]->getStatusCode_API()),
              static_cast<unsigned int>(OpcUa_BadContinuationPointInvalid));
    evicted->complete_API(QxStatus(OpcUa_BadShutdown));
}

TEST_F(BrowseTransactionTest, BadDirectionsReachTheHandlerWithTheirStatus) {
    // Valid directions are 0 to 2. The list takes the first value above, one below, and both ends
    // of the int range, where a check on one side only would let a value through.
    for (int direction : {3, -1, 0x7FFFFFFF, static_cast<int>(0x80000000u)}) {
        KwCmnPointer<QxServerBrowseTransaction> t = browse(1, direction);
        KwCmnPointer<QxServerBrowseRequest> r = t->getRequestArray()[0];
        EXPECT_EQ(code(r->getStatusCode_API()), 0x804D0000u) << direction;
        NodeIdStruct id;
        // A bad direction does not stop the rest of the description from being stored, so a
        // handler can still read which node was meant.
        EXPECT_EQ(code(r->getNodeIdToBrowse_API(&id)), code(QxStatus(OpcUa_Good)));
        EXPECT_EQ(id.getNumeric(), 84u);
        t->complete_API(QxStatus(OpcUa_BadShutdown));
    }
}

TEST_F(BrowseTransactionTest, ReferencesAllOrNone) {
    KwCmnPointer<QxServerBrowseTransaction> t = browse(1);
    KwCmnPointer<QxServerBrowseRequest> r = t->getRequestArray()[0];
    ReferenceDescriptionStruct a, c;
    const ReferenceDescriptionStruct* good[] = {&a, &c};
    EXPECT_EQ(code(r->setReferences_API(2, good)), code(QxStatus(OpcUa_Good)));
    EXPECT_EQ(r->getResponseDetails().m_noOfReferences, 2u);
    // The hole sits in the middle, after one usable entry, so an implementation that copies until
    // it meets the null would leave a partial list behind.
    const ReferenceDescriptionStruct* holed[] = {&a, nullptr, &c};
    EXPECT_EQ(code(r->setReferences_API(3, holed)), 0x80AB0000u);
    // The refused call also drops the two references set earlier. The response can therefore carry
    // neither a partial list nor a stale one.
    EXPECT_EQ(r->getResponseDetails().m_noOfReferences, 0u);
    EXPECT_EQ(r->getResponseDetails().m_references, nullptr);
    t->complete_API(QxStatus(OpcUa_BadShutdown));
}

TEST_F(BrowseTransactionTest, PointAttachedOnceGetsFreshIdAndBecomesRedeemable) {
    KwCmnPointer<QxServerBrowseTransaction> t = browse(1);
    KwCmnPointer<QxServerBrowseRequest> r = t->getRequestArray()[0];
    QxServerBrowseContinuationPoint* first = nullptr;
    QxServerBrowseContinuationPoint* second = nullptr;
    ASSERT_EQ(code(r->createContinuationPoint_API(&first)), code(QxStatus(OpcUa_Good)));
    ASSERT_EQ(code(r->createContinuationPoint_API(&second)), code(QxStatus(OpcUa_Good)));
    // Taken before completion, to compare with the id that is sent.
    const unsigned int firstId = first->getClientContinuationPoint();
    EXPECT_EQ(code(r->setContinuationPoint_API(first)), code(QxStatus(OpcUa_Good)));
    // A request takes one point only; a second is refused while the first stays attached.
    EXPECT_EQ(code(r->setContinuationPoint_API(second)), code(QxStatus(OpcUa_BadInvalidState)));
    EXPECT_EQ(code(r->complete_API()), code(QxStatus(OpcUa_Good)));
    // The second completion reports that nothing was left to do and sends nothing, which the
    // single record below confirms.
    EXPECT_EQ(code(r->complete_API()), code(QxStatus(OpcUa_BadNothingToDo)));
    ASSERT_EQ(g_records.size(), 1u);
    unsigned int sent = 0;
    const ByteStringStruct& cp = g_records[0].browseResults[0].m_continuationPoint;
    ASSERT_TRUE(QxServerContinuationPoint::parseClientContinuationPoint(cp.getData(), cp.getLength(), sent));
    // Completion issues a fresh id just before sending. The client must receive that one, and the
    // point itself must now answer to it, or a later BrowseNext would not find it.
    EXPECT_NE(sent, firstId);
    EXPECT_EQ(sent, first->getClientContinuationPoint());
    EXPECT_TRUE(first->isClientContinuationPointValid());
    EXPECT_EQ(m_session->getContinuationPointCount(QxServerContinuationPoint::Browse), 1u);
    // The test kept its own references until here because the checks above still read the first
    // point after its request had completed.
    first->release();
    second->release();
}

TEST_F(BrowseTransactionTest, TransactionStatusReachesOnlyOpenRequestsAndAnswersOnce) {
    KwCmnPointer<QxServerBrowseTransaction> t = browse(3);
    std::vector<KwCmnPointer<QxServerBrowseRequest>> requests = t->getRequestArray();
    requests[0]->complete_API();
    requests[1]->complete_API();
    // Two of the three requests are already finished, so this status fills only the third result
    // and then sends the one response for all.
    EXPECT_EQ(code(t->complete_API(QxStatus(OpcUa_BadTimeout))), code(QxStatus(OpcUa_Good)));
    // Repeating the call is harmless: it returns Good again but adds no second record.
    EXPECT_EQ(code(t->complete_API(QxStatus(OpcUa_BadTimeout))), code(QxStatus(OpcUa_Good)));
    ASSERT_EQ(g_records.size(), 1u);
    EXPECT_EQ(g_records[0].browseResults[0].m_statusCode, 0u);
    EXPECT_EQ(g_records[0].browseResults[1].m_statusCode, 0u);
    EXPECT_EQ(g_records[0].browseResults[2].m_statusCode, static_cast<unsigned int>(OpcUa_BadTimeout));
}

TEST_F(BrowseTransactionTest, EmptySlotsAreInternalErrors) {
    // Replaces the fixture's table, so that start() finds each handler slot null.
    QxServerCallbackFunctions table = {};
    QxServerAdvise(&table);
    LogCapture log;
    KwCmnPointer<QxServerBrowseTransaction> b = browse(1);
    // With no handler to call, start() returns the error itself and logs it. The request remains
    // open, which is why the test completes it at the end.
    EXPECT_EQ(code(b->start()), 0x80020000u);
    KwCmnPointer<QxServerBrowseNextTransaction> n = browseNext({{}}, false);
    EXPECT_EQ(code(n->start()), 0x80020000u);
    KwCmnPointer<QxServerTranslateBrowsePathsToNodeIdsTransaction> tr =
        new QxServerTranslateBrowsePathsToNodeIdsTransaction(m_session.get(), nullptr, &g_stackContext, 1, nullptr,
                                                             0, 0);
    EXPECT_EQ(code(tr->start()), 0x80020000u);
    std::vector<std::string> errors;
    // Keeps only Error records, so messages at other levels do not matter. The comparison then
    // requires exactly one error per start(), in the order the three were started.
    for (const CapturedRecord& record : log.records())
        if (record.level == NaltoUtil::TraceLevel::Error) errors.push_back(record.message);
    EXPECT_EQ(errors, (std::vector<std::string>{
                          "Invalid callback handle for m_QxSBrowseTransactionHandleRequests!",
                          "Invalid callback handle for m_QxSBrowseNextTransactionHandleRequests!",
                          "Invalid callback handle for m_QxSTranslateBrowsePathsToNodeIdsTransactionHandleRequests!"}));
    b->complete_API(QxStatus(OpcUa_BadShutdown));
    n->complete_API(QxStatus(OpcUa_BadShutdown));
}

TEST_F(BrowseTransactionTest, ReleaseAnswersEachWithoutTheHandler) {
    const std::vector<unsigned char> valid = browseWithPoint();
    // Drops the response that delivered the point, so that the count below covers only the
    // release.
    g_records.clear();
    // One id that exists, one well-formed id that matches nothing, and one empty id. The results
    // must keep this order.
    KwCmnPointer<QxServerBrowseNextTransaction> t = browseNext({valid, {9, 9, 9, 9}, {}}, true);
    EXPECT_EQ(code(t->start()), code(QxStatus(OpcUa_Good)));
    ASSERT_EQ(g_records.size(), 1u);
    const std::vector<BrowseResultStruct>& results = g_records[0].browseResults;
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].m_statusCode, 0u);
    // A released point must not be named again, so the successful result carries an empty id.
    EXPECT_EQ(results[0].m_continuationPoint.getLength(), 0u);
    EXPECT_EQ(results[1].m_statusCode, static_cast<unsigned int>(OpcUa_BadContinuationPointInvalid));
    // An empty id names nothing to release and counts as success, unlike the unknown id before it.
    EXPECT_EQ(results[2].m_statusCode, 0u);
    EXPECT_EQ(g_deleted, 1);
    EXPECT_EQ(g_recordsAtLastDelete, 1u);  // told after the response went out
    // Release is answered entirely within start(), without calling the BrowseNext handler.
    EXPECT_EQ(g_handled, 0);
    EXPECT_EQ(m_session->getContinuationPointCount(QxServerContinuationPoint::Browse), 0u);
}

TEST_F(BrowseTransactionTest, PointsAreTakenOnceAndMalformedOnesRefused) {
    const std::vector<unsigned char> id = browseWithPoint();
    KwCmnPointer<QxServerBrowseNextTransaction> t =
        browseNext({id, id, {1, 2, 3, 4, 5, 6, 7, 8}, {1}}, false);
    std::vector<KwCmnPointer<QxServerBrowseNextRequest>> r = t->getRequestArray();
    // The first request takes the point, so the same id in the second is refused even within one
    // call. The eight-byte and one-byte ids fail as well, since an id is four bytes long.
    EXPECT_EQ(code(r[0]->getStatusCode_API()), 0u);
    EXPECT_TRUE(r[0]->hasContinuationPoint_API());
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(code(r[i]->getStatusCode_API()), static_cast<unsigned int>(OpcUa_BadContinuationPointInvalid)) << i;
        // This tells that the client sent an id, not that it was found, so it stays true for
        // refused requests.
        EXPECT_TRUE(r[i]->hasClientProvidedContinuationPoint());
    }
    QxServerBrowseContinuationPoint* none = nullptr;
    // A BrowseNext request continues with the point it took and does not hand out another; the
    // attempt fails with this status.
    EXPECT_EQ(code(r[0]->createContinuationPoint_API(&none)), code(QxStatus(OpcUa_BadOutOfMemory)));
    // The handler keeps the point: the response names a new id, the old one is refused.
    for (auto& request : r) request->complete_API();
    // Record 0 is the Browse that created the point, and record 1 is this BrowseNext, sent when
    // the last of its four requests completed.
    ASSERT_EQ(g_records.size(), 2u);
    const ByteStringStruct& cp = g_records[1].browseResults[0].m_continuationPoint;
    const std::vector<unsigned char> next(cp.getData(), cp.getData() + cp.getLength());
    EXPECT_NE(next, id);
    KwCmnPointer<QxServerBrowseNextTransaction> again = browseNext({id, next}, false);
    EXPECT_EQ(code(again->getRequestArray()[0]->getStatusCode_API()),
              static_cast<unsigned int>(OpcUa_BadContinuationPointInvalid));
    EXPECT_EQ(code(again->getRequestArray()[1]->getStatusCode_API()), 0u);
    // Here the handler declares the browse finished. The point goes away instead of being sent
    // under a new id, which leaves the session empty.
    EXPECT_EQ(code(again->getRequestArray()[1]->deleteContinuationPoint_API()), code(QxStatus(OpcUa_Good)));
    again->complete_API(QxStatus(OpcUa_Good));
    EXPECT_EQ(m_session->getContinuationPointCount(QxServerContinuationPoint::Browse), 0u);
}

TEST_F(BrowseTransactionTest, HostileBrowseNextListAnswersEachAndLeavesNoPoint) {
    std::vector<std::vector<unsigned char>> points;
    for (int i = 0; i < 20; ++i) points.push_back(browseWithPoint());
    // Another session's point: its id means nothing here.
    KwCmnPointer<QxServerSession> other = new QxServerSession();
    // The foreign point belongs to this session, so the first session must neither find nor delete
    // it.
    other->setSessionNumber(4);
    other->setActivated(true);
    const std::vector<unsigned char> foreign = browseWithPoint(other.get());
    std::vector<std::vector<unsigned char>> hostile;
    // Every 97th entry uses the foreign id; the others cycle through the 20 own ones. The length
    // is i % 9: 0 to 3 cuts the id short, 4 keeps it whole, 5 to 8 pads it. For example, i = 97
    // gives the four foreign bytes and three of padding.
    for (unsigned int i = 0; i < 10000; ++i) {
        const std::vector<unsigned char>& base = i % 97 == 0 ? foreign : points[i % points.size()];
        hostile.push_back(std::vector<unsigned char>(base.begin(), base.begin() + (i % 9 < 4 ? i % 9 : 4)));
        if (i % 9 > 4) hostile.back().resize(i % 9, 0xAB);
    }
    g_records.clear();
    KwCmnPointer<QxServerBrowseNextTransaction> t = browseNext(hostile, true);
    t->start();
    ASSERT_EQ(g_records.size(), 1u);
    EXPECT_EQ(g_records[0].browseResults.size(), 10000u);
    EXPECT_EQ(m_session->getContinuationPointCount(QxServerContinuationPoint::Browse), 0u);
    // Each own id appears whole about once in 180 entries, so many times over in the list, yet
    // each point is deleted just once.
    EXPECT_EQ(g_deleted, 20);
    EXPECT_EQ(other->getContinuationPointCount(QxServerContinuationPoint::Browse), 1u);
    // TearDown empties only the fixture's session, so this one is cleared by hand.
    std::vector<KwCmnPointer<QxServerContinuationPoint>> removed;
    other->removeAllContinuationPoints(removed);
}

TEST_F(BrowseTransactionTest, CancelledBrowseDeletesItsPoints) {
    KwCmnPointer<QxServerBrowseTransaction> t = browse(1);
    KwCmnPointer<QxServerBrowseRequest> r = t->getRequestArray()[0];
    QxServerBrowseContinuationPoint* point = nullptr;
    r->createContinuationPoint_API(&point);
    r->setContinuationPoint_API(point);
    point->release();
    t->m_stackContext = nullptr;  // the call is gone
    // With no call to answer, the client never learns the new id. The point would be unreachable,
    // so completion deletes it and reports the deletion.
    r->complete_API();
    EXPECT_EQ(m_session->getContinuationPointCount(QxServerContinuationPoint::Browse), 0u);
    EXPECT_EQ(g_deleted, 1);
}

TEST_F(BrowseTransactionTest, AnUnsentBrowseNextDeletesThePointsItTook) {
    const std::vector<unsigned char> id = browseWithPoint();
    KwCmnPointer<QxServerBrowseNextTransaction> t = browseNext({id}, false);
    KwCmnPointer<QxServerBrowseNextRequest> r = t->getRequestArray()[0];
    // Makes sure the point was really taken; otherwise the deletion checked below would prove
    // nothing about this path.
    ASSERT_TRUE(r->hasContinuationPoint_API());
    t->m_stackContext = nullptr;  // the call is gone
    r->complete_API();            // the handler kept the point
    // Taken and never sent, the point could neither be redeemed nor evicted: it goes.
    EXPECT_EQ(m_session->getContinuationPointCount(QxServerContinuationPoint::Browse), 0u);
    EXPECT_EQ(g_deleted, 1);
}

/* Every way a Browse or BrowseNext ends sends its response without the
 * process-wide transactions' lock held (the session's lock is the only core
 * lock a response may go out under). */
TEST_F(BrowseTransactionTest, ResponsesGoOutWithoutTheTransactionsLock) {
    // Static because the lambda below must convert to a plain function pointer and so cannot
    // capture. For the same reason it is cleared by hand in case the test is repeated in one
    // process.
    static std::vector<bool> held;
    held.clear();
    FoundationStack::setServerResponseSink([](const ServerResponseRecord& record) {
        // Samples the lock on the thread that sends, at the moment of sending, and then records
        // the response as usual.
        held.push_back(QxServerDataTransaction::m_TransactionSync->isOwnedByCurrentThread());
        sink(record);
    });
    {
        KwCmnPointer<QxServerBrowseTransaction> t = browse(2);
        // Two requests but one response: only the completion of the last one sends. Each of the
        // five cases in this test contributes exactly one entry to the list.
        for (const KwCmnPointer<QxServerBrowseRequest>& r : t->getRequestArray()) r->complete_API();
    }
    const std::vector<unsigned char> point = browseWithPoint();
    {
        KwCmnPointer<QxServerBrowseTransaction> t = browse(2);
        t->getRequestArray()[0]->complete_API();
        t->complete_API(QxStatus(OpcUa_BadTimeout));
    }
    {
        KwCmnPointer<QxServerBrowseNextTransaction> t = browseNext({point}, true);
        EXPECT_EQ(code(t->start()), code(QxStatus(OpcUa_Good)));
    }
    {
        KwCmnPointer<QxServerBrowseNextTransaction> t = browseNext({{}}, false);
        t->getRequestArray()[0]->complete_API();
    }
    EXPECT_EQ(held, std::vector<bool>(5, false));  // without points, with one, ended with a status, released, next
    EXPECT_EQ(g_records.size(), 5u);
}

/* A point attached on one thread while another completes the request: the
 * completion either saw it (the response names it with its fresh id, and a
 * BrowseNext may take it) or came first (no point named); one response per
 * call either way. */
TEST_F(BrowseTransactionTest, APointAttachedWhileItsRequestCompletesOnAnotherThread) {
    // The interleaving is up to the scheduler, so the race is repeated to give both orders a
    // chance. The checks have to hold for either.
    for (int round = 0; round < 20; ++round) {
        g_records.clear();
        KwCmnPointer<QxServerBrowseTransaction> t = browse(1);
        KwCmnPointer<QxServerBrowseRequest> r = t->getRequestArray()[0];
        QxServerBrowseContinuationPoint* point = nullptr;
        ASSERT_EQ(code(r->createContinuationPoint_API(&point)), code(QxStatus(OpcUa_Good)));
        // Attaching reports Good in both orders, even when the request was completed first. This
        // differs from adoptContinuationPoint, which refuses a completed request.
        OnTwoThreads([&] { EXPECT_EQ(code(r->setContinuationPoint_API(point)), code(QxStatus(OpcUa_Good))); },
                     [&] { EXPECT_EQ(code(r->complete_API()), code(QxStatus(OpcUa_Good))); });
        ASSERT_EQ(g_records.size(), 1u);
        const ByteStringStruct& named = g_records[0].browseResults.at(0).m_continuationPoint;
        // An empty id means completion came first. Otherwise the id sent must be the point's
        // current one and already valid, since a client could use it at once.
        if (named.getLength() != 0) {
            unsigned int sent = 0;
            ASSERT_TRUE(QxServerContinuationPoint::parseClientContinuationPoint(named.getData(), named.getLength(), sent));
            EXPECT_EQ(sent, point->getClientContinuationPoint());
            EXPECT_TRUE(point->isClientContinuationPointValid());
        }
        point->release();
        // Empties the session so that points do not pile up over the rounds.
        std::vector<KwCmnPointer<QxServerContinuationPoint>> removed;
        m_session->removeAllContinuationPoints(removed);
    }
}

/* The last request completed on one thread while another completes the
 * transaction with a status: one response, and the request's result is the
 * one of whichever completed it (its own status when its completion counted,
 * the transaction's when that came first). */
TEST_F(BrowseTransactionTest, ARequestAndItsTransactionCompletedOnTwoThreads) {
    for (int round = 0; round < 20; ++round) {
        g_records.clear();
        KwCmnPointer<QxServerBrowseTransaction> t = browse(2);
        std::vector<KwCmnPointer<QxServerBrowseRequest>> requests = t->getRequestArray();
        // Leaves one request open, so both threads compete to finish the transaction and send its
        // single response.
        requests[0]->complete_API();
        tagEnumStatusCode own = QxStatus(OpcUa_Good);
        OnTwoThreads([&] { own = requests[1]->complete_API(); },
                     [&] { EXPECT_EQ(code(t->complete_API(QxStatus(OpcUa_BadTimeout))), code(QxStatus(OpcUa_Good))); });
        ASSERT_EQ(g_records.size(), 1u);
        ASSERT_EQ(g_records[0].browseResults.size(), 2u);
        EXPECT_EQ(g_records[0].browseResults[0].m_statusCode, 0u);
        // The status returned to the first thread tells who won. Good means the request's own
        // result of 0 was sent; anything else means the transaction's timeout was.
        const unsigned int expected = code(own) == code(QxStatus(OpcUa_Good)) ? 0u : static_cast<unsigned int>(OpcUa_BadTimeout);
        EXPECT_EQ(g_records[0].browseResults[1].m_statusCode, expected) << code(own);
    }
}

/* A handler puts its references into its request (takeResult, as the core's
 * own browse does) while another thread completes the transaction with a
 * status: one response, built from a result no thread is writing any more:
 * the handler's whole result when its completion counted, else the
 * transaction's status. */
TEST_F(BrowseTransactionTest, AResultTakenWhileTheTransactionIsCompletedWithAStatus) {
    for (int round = 0; round < 50; ++round) {
        g_records.clear();
        KwCmnPointer<QxServerBrowseTransaction> t = browse(1);
        KwCmnPointer<QxServerBrowseRequest> r = t->getRequestArray()[0];
        unsigned int count = 2;
        ReferenceDescriptionStruct* references = RecordList::Allocate<ReferenceDescriptionStruct>(count);
        ASSERT_NE(references, nullptr);
        // Different node classes mark the two entries, so that the check on the second shows the
        // whole array arrived.
        references[0].m_nodeClass = 1;
        references[1].m_nodeClass = 2;
        tagEnumStatusCode own = QxStatus(OpcUa_Good);
        OnTwoThreads(
            [&] {
                // Takes count and array by reference and leaves them 0 and null, as checked after
                // the join. This holds in both orders, so the caller must not free the array even
                // when the result came too late to be sent.
                r->takeResult(QxStatus(OpcUa_Good), count, references);
                own = r->complete_API();
            },
            [&] { EXPECT_EQ(code(t->complete_API(QxStatus(OpcUa_BadTimeout))), code(QxStatus(OpcUa_Good))); });
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(references, nullptr);
        ASSERT_EQ(g_records.size(), 1u);
        const BrowseResultStruct& sent = g_records[0].browseResults.at(0);
        if (code(own) == code(QxStatus(OpcUa_Good))) {
            EXPECT_EQ(sent.m_statusCode, 0u);
            ASSERT_EQ(sent.m_noOfReferences, 2u);
            EXPECT_EQ(sent.m_references[1].m_nodeClass, 2);
        } else {
            // The losing handler learns that its request was already completed, and none of its
            // references may turn up in the result.
            EXPECT_EQ(code(own), code(QxStatus(OpcUa_BadNothingToDo)));
            EXPECT_EQ(sent.m_statusCode, static_cast<unsigned int>(OpcUa_BadTimeout));
        }
    }
}

// A point the core's browse made for a request its transaction completed meanwhile is refused.
TEST_F(BrowseTransactionTest, APointAdoptedAfterItsRequestWasCompletedIsRefused) {
    KwCmnPointer<QxServerBrowseTransaction> t = browse(2);
    KwCmnPointer<QxServerBrowseRequest> open = t->getRequestArray()[0];
    QxServerBrowseContinuationPoint* point = nullptr;
    ASSERT_EQ(code(open->createContinuationPoint_API(&point)), code(QxStatus(OpcUa_Good)));
    // While the request is open, adoption succeeds just as attaching does.
    EXPECT_EQ(code(open->adoptContinuationPoint(point)), code(QxStatus(OpcUa_Good)));
    point->release();
    KwCmnPointer<QxServerBrowseRequest> ended = t->getRequestArray()[1];
    EXPECT_EQ(code(t->complete_API(QxStatus(OpcUa_BadTimeout))), code(QxStatus(OpcUa_Good)));
    // Creating a point for a completed request still works; it is the adoption that is refused.
    // The caller therefore still has a reference to release.
    ASSERT_EQ(code(ended->createContinuationPoint_API(&point)), code(QxStatus(OpcUa_Good)));
    EXPECT_EQ(code(ended->adoptContinuationPoint(point)), code(QxStatus(OpcUa_BadInvalidState)));
    EXPECT_FALSE(ended->holdsPoint());
    point->release();
}

TEST_F(BrowseTransactionTest, BrowsesBrowseNextsAndASessionCloseOnThreads) {
    std::mutex idsMutex;
    std::deque<std::vector<unsigned char>> ids;  // sent ids, for the BrowseNext thread
    // Set before the threads start, so the BrowseNext thread cannot take the browsing for finished
    // before it has begun.
    std::atomic<bool> browsing{true};
    std::thread browser([&] {
        for (int round = 0; round < 300; ++round) {
            KwCmnPointer<QxServerBrowseTransaction> t = browse(3);
            std::vector<KwCmnPointer<QxServerBrowseRequest>> requests = t->getRequestArray();
            std::vector<QxServerBrowseContinuationPoint*> points;
            for (const KwCmnPointer<QxServerBrowseRequest>& r : requests) {
                QxServerBrowseContinuationPoint* point = nullptr;
                // Creation may fail, for instance once the session is closing, and then there is
                // nothing to release.
                if (QxStatusIsBad(r->createContinuationPoint_API(&point))) continue;
                r->setContinuationPoint_API(point);  // refused once the session closes
                // Kept even if attaching was refused, because the reference from creation must be
                // released either way.
                points.push_back(point);
            }
            // All three must be completed before the ids are read below: the last completion sends
            // the response and gives the points their fresh ids.
            for (const KwCmnPointer<QxServerBrowseRequest>& r : requests) r->complete_API();
            std::lock_guard<std::mutex> guard(idsMutex);
            for (QxServerBrowseContinuationPoint* point : points) {
                // Queues the id before releasing the reference, since the point may be gone
                // afterwards.
                ids.push_back(clientBytes(point->getClientContinuationPoint()));
                point->release();
            }
        }
        browsing = false;
    });
    std::thread continuer([&] {
        // Runs while there is browsing and for at least 50 rounds. Rounds that find the queue
        // empty count too, so the queue need not be drained at the end.
        for (int round = 0; browsing || round < 50; ++round) {
            std::vector<std::vector<unsigned char>> taken;
            {
                std::lock_guard<std::mutex> guard(idsMutex);
                while (!ids.empty() && taken.size() < 4) {
                    taken.push_back(ids.front());
                    ids.pop_front();
                }
            }
            if (taken.empty()) {
                std::this_thread::yield();
                continue;
            }
            // With ids a, b, c, d the call becomes a, b, c, d, a: one request more than ids, and
            // the last can no longer take the point.
            taken.push_back(taken.front());  // the same id twice in one call
            KwCmnPointer<QxServerBrowseNextTransaction> t = browseNext(taken, false);
            std::vector<KwCmnPointer<QxServerBrowseNextRequest>> requests = t->getRequestArray();
            for (size_t i = 0; i < requests.size(); ++i) {
                // Even positions give up their point, odd ones keep it. A point kept gets a new id
                // that is not queued again, so it stays with the session until it is evicted or
                // the session ends.
                if (i % 2 == 0) requests[i]->deleteContinuationPoint_API();  // the browse is done
                requests[i]->complete_API();                                   // or goes on
            }
        }
    });
    std::thread closer([&] {
        // A short delay lets browsing get under way, so that the close falls among running calls.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        {
            // The flag is set under the session's lock, and the inner block releases that lock
            // before close() is called.
            NaltoUtil::SyncLock guard(m_session->getLock());
            m_session->setScheduledForRemoval(true);
        }
        m_session->close(nullptr);
    });
    browser.join();
    continuer.join();
    closer.join();
    // However the calls and the close interleaved, no point may remain in the session, including
    // any whose attachment came late.
    EXPECT_EQ(m_session->getContinuationPointCount(QxServerContinuationPoint::Browse), 0u);
}

TEST_F(BrowseTransactionTest, TranslateChecksAndTargets) {
    KwCmnPointer<QxServerTranslateBrowsePathsToNodeIdsTransaction> t =
        new QxServerTranslateBrowsePathsToNodeIdsTransaction(m_session.get(), nullptr, &g_stackContext, 1, nullptr,
                                                             0, 0);
    KwCmnPointer<QxServerTranslateBrowsePathsToNodeIdsRequest> r = new QxServerTranslateBrowsePathsToNodeIdsRequest(t.get());
    BrowsePathStruct path;
    path.m_startingNode.setNumeric_API(0, 84);
    // The node is valid but the path has no elements, so there is nothing to translate.
    EXPECT_EQ(code(r->setRequestDetails(&path)), code(QxStatus(OpcUa_BadNothingToDo)));
    RelativePathElementStruct element;
    path.m_relativePath.addElement(&element);
    // Now the path has an element but the starting node is null, so the status comes from the node
    // check alone.
    path.m_startingNode = NodeIdStruct();
    EXPECT_EQ(code(r->setRequestDetails(&path)), code(QxStatus(OpcUa_BadNodeIdInvalid)));
    BrowsePathTargetStruct a;
    // The same target twice is allowed; only a null entry makes the list invalid.
    const BrowsePathTargetStruct* two[] = {&a, &a};
    const BrowsePathTargetStruct* holed[] = {&a, nullptr};
    EXPECT_EQ(code(r->setBrowsePathTargets_API(2, two)), code(QxStatus(OpcUa_Good)));
    EXPECT_EQ(code(r->setBrowsePathTargets_API(2, holed)), code(QxStatus(OpcUa_BadInvalidArgument)));
    // As with references, a refused list also discards the targets set before it.
    EXPECT_EQ(r->getResponseDetails().m_noOfTargets, 0u);
    // Filled again so that the following call with a count of 0 has something to clear; that call
    // succeeds and leaves no targets although an array is passed.
    EXPECT_EQ(code(r->setBrowsePathTargets_API(2, two)), code(QxStatus(OpcUa_Good)));
    EXPECT_EQ(code(r->setBrowsePathTargets_API(0, two)), code(QxStatus(OpcUa_Good)));
    EXPECT_EQ(r->getResponseDetails().m_noOfTargets, 0u);
    r->setBrowsePathTargets_API(1, two);
    // Any non-null value serves here, as it is never used as a node. The call refuses an output
    // pointer that is already filled.
    QxServerBaseNode* filled = reinterpret_cast<QxServerBaseNode*>(&g_stackContext);
    EXPECT_EQ(code(r->getStartingNode_API(&filled)), code(QxStatus(OpcUa_BadInvalidArgument)));
    t->addRequest(r.get());
    EXPECT_EQ(code(t->complete_API(QxStatus(OpcUa_BadTimeout))), code(QxStatus(OpcUa_Good)));
    ASSERT_EQ(g_records.size(), 1u);
    EXPECT_EQ(g_records[0].browsePathResults[0].m_statusCode, static_cast<unsigned int>(OpcUa_BadTimeout));
    // The transaction's timeout replaces the request's status but keeps the one target set
    // earlier.
    EXPECT_EQ(g_records[0].browsePathResults[0].m_noOfTargets, 1u);
    // Without a session a completion is refused and the request stays open.
    KwCmnPointer<QxServerTranslateBrowsePathsToNodeIdsTransaction> lone =
        new QxServerTranslateBrowsePathsToNodeIdsTransaction(nullptr, nullptr, nullptr, 1, nullptr, 0, 0);
    KwCmnPointer<QxServerTranslateBrowsePathsToNodeIdsRequest> orphan =
        new QxServerTranslateBrowsePathsToNodeIdsRequest(lone.get());
    lone->addRequest(orphan.get());
    // Refusal leaves the request in its started state, so it is not counted as answered and its
    // transaction is still waiting for it.
    EXPECT_EQ(code(orphan->complete_API()), 0x80020000u);
    EXPECT_EQ(orphan->getRequestState_API(), RequestState_Started);
    // Completion is not possible here, so the transaction is emptied by hand instead of ending
    // through its request.
    lone->clear();
}

}  // namespace

}  // namespace browse_transaction_test
