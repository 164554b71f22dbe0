/* The history read family over a session: the request's continuation point
 * (create, attach, get, delete and the application told of the deletion),
 * a point's life from one HistoryRead call to the next, the item and its
 * variable, the result setters, the transactions' details, and the null
 * answers. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capi/QxServerContinuationPointApi.h"
#include "capi/QxServerHistoryReadApi.h"
#include "capi/QxServerTransactionApi.h"
#include "core/server/qxserverbrowsetransaction.h"
#include "core/server/qxserverhistoryreadtransaction.h"
#include "core/server/qxserversession.h"
#include "flat_nodes_fixture.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "test_status.h"
#include "tests/utils/test_history_application.h"

namespace historyread_flat_test {

using App = TestHistoryApplication;
using flat_nodes_fixture::cInvalidArgument;
using flat_nodes_fixture::cUnset;
using flat_nodes_fixture::FlatNodes;
using flat_nodes_fixture::Numeric;

// Typed as unsigned int like the return values of the flat functions, so that EXPECT_EQ compares
// like with like.
constexpr unsigned int cGood = OpcUa_Good;
constexpr unsigned int cInvalidState = OpcUa_BadInvalidState;
constexpr unsigned int cNoPoint = OpcUa_BadContinuationPointInvalid;
int g_pendingCall;  // its address stands for the stack's handle of a pending call

// The argument is converted to ApiObject* before it becomes void*, so the address is that of the
// ApiObject part whatever the derived class. Whoever turns a handle back must go through
// ApiObject* first, as the point's last test case does; a direct cast to a derived class could
// give another address.
void* handle(ApiObject* object) { return object; }

// Selects in call() the transaction, the details and the request class together; the three must
// agree.
enum class Kind { Raw, Processed, Events };

// The continuation point functions of one request kind, so that each case runs for all three.
struct RequestKind {
    // Label for SCOPED_TRACE, so that a failure inside a loop over cKinds tells which kind it came
    // from.
    const char* name;
    Kind kind;
    unsigned int (*has)(void*, uint8_t*);
    // Hands out a reference of its own, which the caller gives back with QxBRelease.
    unsigned int (*get)(void*, void**);
    // Makes a point without attaching it; the caller owns the reference. Refused with
    // cInvalidState once the request holds a point.
    unsigned int (*create)(void*, void**);
    // Attaches a point. The same point may be attached again, but a second one is refused while
    // the first is held.
    unsigned int (*set)(void*, void*);
    unsigned int (*remove)(void*);
    unsigned int (*getVariable)(void*, void**);
    unsigned int (*getStatus)(void*, uint32_t*);
    unsigned int (*setStatus)(void*, uint32_t);
};

// The order counts: ARequestWithoutTransactionMakesNoPoint picks its entries by index, 0 for raw,
// 1 for processed and 2 for event.
const RequestKind cKinds[] = {
    {"Raw", Kind::Raw, QxSHistoryReadRawRequestHasContinuationPoint, QxSHistoryReadRawRequestGetContinuationPoint,
     QxSHistoryReadRawRequestCreateContinuationPoint, QxSHistoryReadRawRequestSetContinuationPoint,
     QxSHistoryReadRawRequestDeleteContinuationPoint, QxSHistoryReadRawRequestGetVariable,
     QxSHistoryReadRawRequestGetStatusCode, QxSHistoryReadRawRequestSetStatusCode},
    {"Processed", Kind::Processed, QxSHistoryReadProcessedRequestHasContinuationPoint,
     QxSHistoryReadProcessedRequestGetContinuationPoint, QxSHistoryReadProcessedRequestCreateContinuationPoint,
     QxSHistoryReadProcessedRequestSetContinuationPoint, QxSHistoryReadProcessedRequestDeleteContinuationPoint,
     QxSHistoryReadProcessedRequestGetVariable, QxSHistoryReadProcessedRequestGetStatusCode,
     QxSHistoryReadProcessedRequestSetStatusCode},
    {"Event", Kind::Events, QxSHistoryReadEventRequestHasContinuationPoint,
     QxSHistoryReadEventRequestGetContinuationPoint, QxSHistoryReadEventRequestCreateContinuationPoint,
     QxSHistoryReadEventRequestSetContinuationPoint, QxSHistoryReadEventRequestDeleteContinuationPoint,
     QxSHistoryReadEventRequestGetVariable, QxSHistoryReadEventRequestGetStatusCode,
     QxSHistoryReadEventRequestSetStatusCode},
};

// The flag starts at 7, which is neither answer, so true can only come from a 1 written by the
// function.
bool has(const RequestKind& kind, void* request) {
    uint8_t held = 7;
    EXPECT_EQ(kind.has(request, &held), cGood);
    return held == 1;
}

// The requests are given the address of this id, so it is a constant of the namespace that
// outlives them however long they keep the pointer.
const NodeIdStruct cAverage = Numeric(0, 2342);
// Start time of each call. The end lies 1000 later for raw, 2000 for processed and 3000 for
// events, so a getter that answered from the details of another kind would give a wrong end.
constexpr unsigned long long cStart = 130000000000000000ull;

/* The address space, the transaction lock as QxInit makes it, the history
 * application deferring every call (the test answers through the flat
 * functions) and noting the points it is told were deleted, and a session. */
class FlatHistory : public FlatNodes {
protected:
    // The address space comes first, then the lock, the application and the session; call() needs
    // all of them in place.
    void SetUp() override {
        FlatNodes::SetUp();
        // A lock that already exists is left alone. Only one made here is marked as the fixture's
        // own, and only that one is deleted in TearDown.
        if (QxServerDataTransaction::m_TransactionSync == nullptr) {
            QxServerDataTransaction::m_TransactionSync = new NaltoUtil::Sync();
            m_ownSync = true;
        }
        App::install();
        App::setDeferred(true);
        m_session = new QxServerSession();
        m_session->setSessionNumber(5);
        m_session->setActivated(true);
    }
    // Takes things down against the order of SetUp: open calls end while their session and the
    // application are still there, then the points go, then the application, the session, the lock
    // and the address space.
    void TearDown() override {
        // The application defers its answers, so a test case may end with calls still open. They
        // are completed here with a bad status before the session they belong to is given up.
        for (const KwCmnPointer<QxServerDataTransaction>& kept : App::kept())
            kept->complete_API(QxStatus(OpcUa_BadShutdown));
        // The session's points are gathered in this vector and released by clear(). Left to the
        // end of the scope they would live on past the application, the session and the lock.
        std::vector<KwCmnPointer<QxServerContinuationPoint>> left;
        m_session->removeAllContinuationPoints(left);
        left.clear();
        App::uninstall();
        m_session = nullptr;
        // Set back to null after the delete, so that the next SetUp sees that there is no lock and
        // makes a new one.
        if (m_ownSync) {
            delete QxServerDataTransaction::m_TransactionSync;
            QxServerDataTransaction::m_TransactionSync = nullptr;
        }
        FlatNodes::TearDown();
    }

    /* A HistoryRead call as the adapter begins it: the transaction of the
     * kind, its details, one request per node (with the client's point), the
     * application's slot called; the transaction kept by the application. */
    KwCmnPointer<QxServerHistoryReadTransaction> call(Kind kind, const std::vector<NodeIdStruct>& nodes,
                                                      const std::vector<ByteStringStruct>& points = {}) {
        // TransactionsGiveTheDetailsOfTheirCall expects this 1 back from each of the three
        // transactions.
        const auto stamps = static_cast<tagEnumTimestampsToReturn>(1);
        KwCmnPointer<QxServerHistoryReadTransaction> transaction;
        HistoryReadDetailsStruct details;
        // m_kind has to name the type m_pDetails really points to, since the pointer alone does
        // not tell which details it holds. The same goes for the two branches below.
        if (kind == Kind::Raw) {
            transaction = new QxServerHistoryReadRawTransaction(stamps, false, m_session.get(), nullptr, &g_pendingCall,
                                                                9, nullptr, 0, 0);
            ReadRawModifiedDetailsStruct* raw = new ReadRawModifiedDetailsStruct();
            raw->m_startTime = DateTimeStruct(cStart);
            raw->m_endTime = DateTimeStruct(cStart + 1000);
            // Three values per node here and four for events, so that the two getters cannot be
            // mistaken for each other when both are read into the same variable.
            raw->m_numValuesPerNode = 3;
            raw->m_returnBounds = 1;
            details.m_pDetails = raw;
            details.m_kind = HistoryReadDetailsStruct::KindRawModified;
        } else if (kind == Kind::Processed) {
            transaction = new QxServerHistoryReadProcessedTransaction(stamps, false, m_session.get(), nullptr,
                                                                      &g_pendingCall, 9, nullptr, 0, 0);
            ReadProcessedDetailsStruct* processed = new ReadProcessedDetailsStruct();
            processed->m_startTime = DateTimeStruct(cStart);
            processed->m_endTime = DateTimeStruct(cStart + 2000);
            processed->m_processingInterval = 2000.0;
            // Read back as 90 through the transaction's aggregate configuration.
            processed->m_aggregateConfiguration.PercentDataGood = 90;
            details.m_pDetails = processed;
            details.m_kind = HistoryReadDetailsStruct::KindProcessed;
        } else {
            transaction = new QxServerHistoryReadEventTransaction(stamps, false, m_session.get(), nullptr,
                                                                  &g_pendingCall, 9, nullptr, 0, 0);
            ReadEventDetailsStruct* events = new ReadEventDetailsStruct();
            events->m_startTime = DateTimeStruct(cStart);
            events->m_endTime = DateTimeStruct(cStart + 3000);
            events->m_numValuesPerNode = 4;
            details.m_pDetails = events;
            details.m_kind = HistoryReadDetailsStruct::KindEvent;
        }
        EXPECT_EQ(code(transaction->setHistoryReadDetails(details)), cGood);
        for (size_t i = 0; i < nodes.size(); ++i) {
            QxServerHistoryReadRequest* request;
            // The request has to be of the transaction's kind, and it gets the transaction at
            // construction: from there it reaches the details and the session. A request built
            // with a null transaction can neither create nor attach a point.
            if (kind == Kind::Raw)
                request = new QxServerHistoryReadRawRequest(transaction.get());
            else if (kind == Kind::Processed)
                request = new QxServerHistoryReadProcessedRequest(transaction.get());
            else
                request = new QxServerHistoryReadEventRequest(transaction.get());
            // The aggregate type is not part of the item's value id; a processed call carries it
            // in a list of its own, so it is set on the request separately.
            if (kind == Kind::Processed)
                static_cast<QxServerHistoryReadProcessedRequest*>(request)->setAggregateType(&cAverage);
            HistoryReadValueIdStruct valueId;
            valueId.m_nodeId = nodes[i];
            // The points may be fewer than the nodes. With two nodes and one point, the first
            // request continues a read and the second begins a new one with an empty point.
            if (i < points.size()) valueId.m_continuationPoint = points[i];
            OpcUa_HistoryReadValueId stack;
            // The stack structure must be initialized before get() fills it, and cleared once the
            // request has taken its details, or the memory of the copied node id and point would
            // leak.
            OpcUa_HistoryReadValueId_Initialize(&stack);
            EXPECT_EQ(code(valueId.get(stack)), cGood);
            // The outcome is stored in the request and not asserted, because a refused item is a
            // legitimate case: naming a deleted point gives cNoPoint here, and the test reads it
            // later with the status getter.
            request->setStatusCode_API(request->setRequestDetails(&stack));
            OpcUa_HistoryReadValueId_Clear(&stack);
            // Added in the order of the nodes, so requestAt(transaction, i) answers for nodes[i].
            EXPECT_EQ(code(transaction->addRequest(request)), cGood);
        }
        // The session is told of the call before it starts, and the start comes after the last
        // request was added, since it hands the call to the application.
        m_session->onStartAsyncRequestProcessing(transaction.get());
        EXPECT_EQ(code(transaction->start()), cGood);
        // The call is still open at this point because the application defers it; the test can now
        // work on the requests through the flat functions.
        return transaction;
    }
    // Takes no reference. The handle is good only as long as the transaction keeps the request, so
    // the caller holds on to the transaction.
    static void* requestAt(const KwCmnPointer<QxServerHistoryReadTransaction>& transaction, size_t i) {
        return handle(transaction->getRequests()[i].get());
    }
    // QxSDataRequestComplete reports in two ways: the return value says whether the call itself
    // was accepted, the out-status how the completion went. Both are checked, and the start value
    // cUnset shows that the status was really written.
    static void complete(void* request) {
        unsigned int status = cUnset;
        EXPECT_EQ(QxSDataRequestComplete(request, &status), 0u);
        EXPECT_EQ(status, cGood);
    }

    KwCmnPointer<QxServerSession> m_session;
    // True only while the transaction lock is one that SetUp made.
    bool m_ownSync = false;
};

// Creating leaves the request as it was, so it can be repeated. Each point is a separate object
// whose only tie to the test is the reference returned.
TEST_F(FlatHistory, CreatingAPointTwiceGivesTwoPointsTheRequestDoesNotHold) {
    for (const RequestKind& kind : cKinds) {
        SCOPED_TRACE(kind.name);
        KwCmnPointer<QxServerHistoryReadTransaction> t = call(kind.kind, {Numeric(1, 1)});
        void* request = requestAt(t, 0);
        void* first = nullptr;
        void* second = nullptr;
        EXPECT_EQ(kind.create(request, &first), cGood);
        EXPECT_EQ(kind.create(request, &second), cGood);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        EXPECT_NE(first, second);
        EXPECT_FALSE(has(kind, request));
        // Starts as a non-null value to show that a failing get clears its out-parameter. The
        // variable getter behaves differently: it refuses a parameter that is not null.
        void* held = reinterpret_cast<void*>(1);
        EXPECT_EQ(kind.get(request, &held), cNoPoint);
        EXPECT_EQ(held, nullptr);
        // The request holds neither point, so both references are the test's to give back.
        QxBRelease(first);
        QxBRelease(second);
    }
}

TEST_F(FlatHistory, AttachingTheHeldPointAgainIsGoodAnotherIsRefused) {
    for (const RequestKind& kind : cKinds) {
        SCOPED_TRACE(kind.name);
        KwCmnPointer<QxServerHistoryReadTransaction> t = call(kind.kind, {Numeric(1, 1)});
        void* request = requestAt(t, 0);
        void* point = nullptr;
        void* other = nullptr;
        ASSERT_EQ(kind.create(request, &point), cGood);
        // Both points have to be made before the first is attached, because creating is refused
        // from then on.
        ASSERT_EQ(kind.create(request, &other), cGood);
        EXPECT_EQ(kind.set(request, point), cGood);
        EXPECT_TRUE(has(kind, request));
        EXPECT_EQ(kind.set(request, point), cGood);
        EXPECT_EQ(kind.set(request, other), cInvalidState);
        void* held = nullptr;
        // After the refusal the first point is still the one held; the failed attempt did not
        // replace it.
        EXPECT_EQ(kind.get(request, &held), cGood);
        EXPECT_EQ(held, point);
        // Gives back the reference taken by get; the request's hold on the point is not touched.
        QxBRelease(held);
        // The creating request gets the next point again once it holds one: refused.
        void* third = nullptr;
        EXPECT_EQ(kind.create(request, &third), cInvalidState);
        EXPECT_EQ(third, nullptr);
        QxBRelease(point);
        QxBRelease(other);
    }
}

// Only a point of the request's own kind continues its read; any other object is refused.
TEST_F(FlatHistory, APointOfAnotherKindIsNotAttached) {
    // Two calls of different kinds over one session, so the refusal rests on the kind of the point
    // and not on a foreign session.
    KwCmnPointer<QxServerHistoryReadTransaction> raw = call(Kind::Raw, {Numeric(1, 1)});
    KwCmnPointer<QxServerHistoryReadTransaction> events = call(Kind::Events, {Numeric(1, 1)});
    void* eventPoint = nullptr;
    ASSERT_EQ(QxSHistoryReadEventRequestCreateContinuationPoint(requestAt(events, 0), &eventPoint), cGood);
    EXPECT_EQ(QxSHistoryReadRawRequestSetContinuationPoint(requestAt(raw, 0), eventPoint), cInvalidArgument);
    // A point that belongs to browsing. It is held by a smart pointer and so needs no QxBRelease,
    // unlike the event point made through the flat function.
    KwCmnPointer<QxServerBrowseContinuationPoint> browse(new QxServerBrowseContinuationPoint(0));
    EXPECT_EQ(QxSHistoryReadRawRequestSetContinuationPoint(requestAt(raw, 0), handle(browse.get())), cInvalidArgument);
    // Nor is the transaction itself taken for a point.
    EXPECT_EQ(QxSHistoryReadRawRequestSetContinuationPoint(requestAt(raw, 0), handle(raw.get())), cInvalidArgument);
    uint8_t held = 7;
    EXPECT_EQ(QxSHistoryReadRawRequestHasContinuationPoint(requestAt(raw, 0), &held), cGood);
    EXPECT_EQ(held, 0u);
    // A refused point is not filed with the session either, so the count for raw reads stays at
    // zero.
    EXPECT_EQ(m_session->getContinuationPointCount(QxServerContinuationPoint::HistoryReadRaw), 0u);
    QxBRelease(eventPoint);
}

TEST_F(FlatHistory, DeletingThePointTellsTheApplicationOnce) {
    for (const RequestKind& kind : cKinds) {
        SCOPED_TRACE(kind.name);
        // The counter runs on through the three rounds of the loop, so each round compares with
        // its own start value.
        const int before = App::deletedPoints();
        KwCmnPointer<QxServerHistoryReadTransaction> t = call(kind.kind, {Numeric(1, 1)});
        void* request = requestAt(t, 0);
        EXPECT_EQ(kind.remove(request), cNoPoint);
        void* point = nullptr;
        ASSERT_EQ(kind.create(request, &point), cGood);
        ASSERT_EQ(kind.set(request, point), cGood);
        // Creating and attaching are not reported; only the deletion is.
        EXPECT_EQ(App::deletedPoints(), before);
        EXPECT_EQ(kind.remove(request), cGood);
        EXPECT_FALSE(has(kind, request));
        // The notice comes with the removal and not with the end of the object: the test still
        // holds its reference to the point here.
        EXPECT_EQ(App::deletedPoints(), before + 1);
        // A second removal finds no point, answers as the very first one did and sends no second
        // notice.
        EXPECT_EQ(kind.remove(request), cNoPoint);
        EXPECT_EQ(App::deletedPoints(), before + 1);
        QxBRelease(point);
    }
}

// The mend: a request outside any call has no details to copy into a point.
TEST_F(FlatHistory, ARequestWithoutTransactionMakesNoPoint) {
    // The smart pointers keep the requests alive, as no transaction does it here. The list of
    // cases below holds plain handles only.
    KwCmnPointer<QxServerHistoryReadRawRequest> raw(new QxServerHistoryReadRawRequest(nullptr));
    KwCmnPointer<QxServerHistoryReadProcessedRequest> processed(new QxServerHistoryReadProcessedRequest(nullptr));
    KwCmnPointer<QxServerHistoryReadEventRequest> event(new QxServerHistoryReadEventRequest(nullptr));
    const std::vector<std::pair<void*, const RequestKind*>> cases = {
        {handle(raw.get()), &cKinds[0]}, {handle(processed.get()), &cKinds[1]}, {handle(event.get()), &cKinds[2]}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second->name);
        // Not null at the start, to show that a refused create clears the out-parameter.
        void* point = reinterpret_cast<void*>(1);
        EXPECT_EQ(c.second->create(c.first, &point), cInvalidState);
        EXPECT_EQ(point, nullptr);
        // Nor can it file one: it has no session.
        KwCmnPointer<QxServerHistoryReadRawContinuationPoint> made(new QxServerHistoryReadRawContinuationPoint(
            ReadRawModifiedDetailsStruct(), static_cast<tagEnumTimestampsToReturn>(2)));
        // One raw point serves for all three kinds and the answer is the same each time: the
        // missing session is what counts, not whether the point fits the request.
        EXPECT_EQ(c.second->set(c.first, handle(made.get())), OpcUa_BadInternalError);
    }
}

// One call names three nodes: a variable, an object and an id the address space does not have.
// Each request answers for its own node, so the two failures do not disturb the first.
TEST_F(FlatHistory, TheVariableIsHandedOutOnlyForAVariable) {
    const NodeIdStruct currentTime = Numeric(0, 2258);
    const NodeIdStruct objects = Numeric(0, 85);
    const NodeIdStruct absent = Numeric(1, 424242);
    for (const RequestKind& kind : cKinds) {
        SCOPED_TRACE(kind.name);
        KwCmnPointer<QxServerHistoryReadTransaction> t = call(kind.kind, {currentTime, objects, absent});
        void* variable = nullptr;
        EXPECT_EQ(kind.getVariable(requestAt(t, 0), &variable), cGood);
        ASSERT_NE(variable, nullptr);
        EXPECT_TRUE(flat_nodes_fixture::Core(variable)->getNodeId() == currentTime);
        // An out-parameter already holding a node is refused and left as it was.
        void* held = variable;
        // The parameter is checked before the node. Request 1 names an object and answers
        // OpcUa_BadNotReadable below, but here the non-null parameter is refused first.
        EXPECT_EQ(kind.getVariable(requestAt(t, 1), &held), cInvalidArgument);
        EXPECT_EQ(held, variable);
        // Released only now because held is a plain copy of the same pointer, without a reference
        // of its own.
        QxBRelease(variable);
        void* none = nullptr;
        EXPECT_EQ(kind.getVariable(requestAt(t, 1), &none), OpcUa_BadNotReadable);
        EXPECT_EQ(none, nullptr);
        // The parameter can be used again without a reset, since the failed call before left it
        // null.
        EXPECT_EQ(kind.getVariable(requestAt(t, 2), &none), OpcUa_BadNodeIdUnknown);
        EXPECT_EQ(none, nullptr);
    }
}

TEST_F(FlatHistory, TheItemIsCopiedOut) {
    KwCmnPointer<QxServerHistoryReadTransaction> t = call(Kind::Raw, {Numeric(1, 77)});
    void* request = requestAt(t, 0);
    NodeIdStruct id;
    EXPECT_EQ(QxSHistoryReadRawRequestGetNodeId(request, &id), cGood);
    EXPECT_TRUE(id == Numeric(1, 77));
    // One call so far, hence one trace entry; the text has to match to the last character, the
    // trailing blank included.
    EXPECT_EQ(count(NaltoUtil::TraceLevel::Info, "HistoryReadRawRequest::getNodeId(...) "), 1);
    NumericRangeStruct range;
    // Only the status is checked, as call() gives the item no index range.
    EXPECT_EQ(QxSHistoryReadRawRequestGetIndexRange(request, &range), cGood);
    for (const RequestKind& kind : cKinds) {
        SCOPED_TRACE(kind.name);
        KwCmnPointer<QxServerHistoryReadTransaction> own = call(kind.kind, {Numeric(1, 1)});
        uint32_t status = cUnset;
        // The setter replaces whatever status call() stored when it set the item's details.
        EXPECT_EQ(kind.setStatus(requestAt(own, 0), OpcUa_BadNoData), cGood);
        EXPECT_EQ(kind.getStatus(requestAt(own, 0), &status), cGood);
        EXPECT_EQ(status, static_cast<uint32_t>(OpcUa_BadNoData));
    }
}

// The id starts as a value equal to neither expected result, so a getter that wrote nothing would
// be noticed.
TEST_F(FlatHistory, TheAggregateTypeIsCopiedOrTheRecordCleared) {
    KwCmnPointer<QxServerHistoryReadTransaction> t = call(Kind::Processed, {Numeric(1, 1)});
    NodeIdStruct aggregate = Numeric(3, 3);
    EXPECT_EQ(QxSHistoryReadProcessedRequestGetAggregateType(requestAt(t, 0), &aggregate), cGood);
    EXPECT_TRUE(aggregate == cAverage);
    // A request without an entry in the call's list of aggregate types.
    static_cast<QxServerHistoryReadProcessedRequest*>(t->getRequests()[0].get())->setAggregateType(nullptr);
    // The variable still holds the aggregate of the successful call; on failure it must become the
    // null id, so that the caller does not go on with a stale type.
    EXPECT_EQ(QxSHistoryReadProcessedRequestGetAggregateType(requestAt(t, 0), &aggregate), cInvalidState);
    EXPECT_TRUE(aggregate == NodeIdStruct());
}

TEST_F(FlatHistory, DataValuesAreReplacedAsAWholeAndStopAtTheFirstNullEntry) {
    KwCmnPointer<QxServerHistoryReadTransaction> t = call(Kind::Raw, {Numeric(1, 1)});
    void* request = requestAt(t, 0);
    QxServerHistoryReadRequest* core = t->getRequests()[0].get();
    // Follows the pointers anew at each use, because a later set may put other data in place of
    // what an earlier one left.
    auto data = [core]() { return static_cast<HistoryDataStruct*>(core->getResponseDetails()->m_historyData.m_pData); };
    DataValueStruct first, third;
    first.m_value.setInt32(1);
    third.m_value.setInt32(3);
    const DataValueStruct* withHole[] = {&first, nullptr, &third};
    // The array is sized for all three entries before the copying starts. Entry 0 gets the value
    // 1, the null at index 1 ends the copying, and index 2 stays empty although the caller gave a
    // value of 3 for it. The error therefore leaves a partly filled result behind, not the
    // previous one.
    EXPECT_EQ(QxSHistoryReadRawRequestSetDataValues(request, 3, withHole), cInvalidArgument);
    ASSERT_NE(data(), nullptr);
    ASSERT_EQ(data()->m_noOfDataValues, 3u);
    EXPECT_EQ(data()->m_dataValues[0].m_value.getInt32(), 1);
    EXPECT_TRUE(data()->m_dataValues[1] == DataValueStruct());
    EXPECT_TRUE(data()->m_dataValues[2] == DataValueStruct());
    const DataValueStruct* none[] = {nullptr};
    // A count of zero is a valid, empty result and drops the three entries from before. The array
    // pointer itself must still not be null, as the next refusal shows.
    EXPECT_EQ(QxSHistoryReadRawRequestSetDataValues(request, 0, none), cGood);
    EXPECT_EQ(data()->m_noOfDataValues, 0u);
    EXPECT_EQ(data()->m_dataValues, nullptr);
    EXPECT_EQ(QxSHistoryReadRawRequestSetDataValues(request, 0, nullptr), cInvalidArgument);

    KwCmnPointer<QxServerHistoryReadTransaction> e = call(Kind::Events, {Numeric(1, 1)});
    HistoryEventFieldListStruct fields;
    const HistoryEventFieldListStruct* events[] = {&fields, &fields};
    // The same field list is given twice and counts as two events; entries are not compared with
    // each other.
    EXPECT_EQ(QxSHistoryReadEventRequestSetEvents(requestAt(e, 0), 2, events), cGood);
    const HistoryEventStruct* held =
        static_cast<HistoryEventStruct*>(e->getRequests()[0]->getResponseDetails()->m_historyData.m_pData);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->m_noOfEvents, 2u);
}

TEST_F(FlatHistory, TransactionsGiveTheDetailsOfTheirCall) {
    KwCmnPointer<QxServerHistoryReadTransaction> raw = call(Kind::Raw, {Numeric(1, 1)});
    KwCmnPointer<QxServerHistoryReadTransaction> processed = call(Kind::Processed, {Numeric(1, 1)});
    KwCmnPointer<QxServerHistoryReadTransaction> events = call(Kind::Events, {Numeric(1, 1)});
    // Pairs each transaction with the functions of its kind, so that one loop can check the times
    // and the timestamps choice of all three.
    struct Times {
        const char* name;
        void* transaction;
        unsigned int (*start)(void*, DateTimeStruct*);
        unsigned int (*end)(void*, DateTimeStruct*);
        unsigned int (*stamps)(void*, uint32_t*);
        // Distance from start to end as set in call() for this kind.
        unsigned long long length;
    };
    const Times cases[] = {
        {"Raw", handle(raw.get()), QxSHistoryReadRawTransactionGetStartTime, QxSHistoryReadRawTransactionGetEndTime,
         QxSHistoryReadRawTransactionGetTimestampsToReturn, 1000},
        {"Processed", handle(processed.get()), QxSHistoryReadProcessedTransactionGetStartTime,
         QxSHistoryReadProcessedTransactionGetEndTime, QxSHistoryReadProcessedTransactionGetTimestampsToReturn, 2000},
        {"Event", handle(events.get()), QxSHistoryReadEventTransactionGetStartTime,
         QxSHistoryReadEventTransactionGetEndTime, QxSHistoryReadEventTransactionGetTimestampsToReturn, 3000},
    };
    for (const Times& c : cases) {
        SCOPED_TRACE(c.name);
        DateTimeStruct start, end;
        EXPECT_EQ(c.start(c.transaction, &start), cGood);
        EXPECT_EQ(c.end(c.transaction, &end), cGood);
        EXPECT_EQ(start.getValue(), cStart);
        EXPECT_EQ(end.getValue(), cStart + c.length);
        uint32_t stamps = cUnset;
        EXPECT_EQ(c.stamps(c.transaction, &stamps), cGood);
        EXPECT_EQ(stamps, 1u);
    }
    // The loop asked each transaction once, and the entry names its class, so the raw and
    // processed calls do not count here. The traced name differs from that of the flat function
    // and is matched as it is written.
    EXPECT_EQ(count(NaltoUtil::TraceLevel::Info, "HistoryReadEventTransaction::getTimestampToReturn(...) "), 1);
    uint32_t values = 0;
    uint8_t bounds = 0;
    EXPECT_EQ(QxSHistoryReadRawTransactionGetMaxNumberOfValuesPerNode(handle(raw.get()), &values), cGood);
    EXPECT_EQ(values, 3u);
    EXPECT_EQ(QxSHistoryReadRawTransactionReturnBoundingValues(handle(raw.get()), &bounds), cGood);
    EXPECT_EQ(bounds, 1u);
    // The variable still holds the 3 of the raw call, so the 4 shows that the event function has
    // written it.
    EXPECT_EQ(QxSHistoryReadEventTransactionGetMaxNumberOfValuesPerNode(handle(events.get()), &values), cGood);
    EXPECT_EQ(values, 4u);
    double interval = 0;
    EXPECT_EQ(QxSHistoryReadProcessedTransactionGetProcessingInterval(handle(processed.get()), &interval), cGood);
    EXPECT_EQ(interval, 2000.0);
    AggregateConfigurationStruct configuration;
    EXPECT_EQ(QxSHistoryReadProcessedTransactionGetAggregateConfiguration(handle(processed.get()), &configuration),
              cGood);
    EXPECT_EQ(configuration.m_percentDataGood, 90u);

    // The event filter in out-status form.
    EventFilterStruct filter;
    unsigned int status = cUnset;
    // In this form the function returns 0 and puts the result into the status, even when the
    // filter parameter is null. Only when the status parameter itself is null does the return
    // value carry the error.
    EXPECT_EQ(QxSHistoryReadEventTransactionGetFilter(handle(events.get()), &filter, &status), 0u);
    EXPECT_EQ(status, cGood);
    EXPECT_EQ(QxSHistoryReadEventTransactionGetFilter(handle(events.get()), nullptr, &status), 0u);
    EXPECT_EQ(status, cInvalidArgument);
    EXPECT_EQ(QxSHistoryReadEventTransactionGetFilter(handle(events.get()), &filter, nullptr), cInvalidArgument);
    // Three calls, three entries: the two refused ones are traced as well.
    EXPECT_EQ(count(NaltoUtil::TraceLevel::Info, "HistoryReadEventTransaction::getFilter(...) "), 3);
}

TEST_F(FlatHistory, NullHandlesAndOutParametersChangeNothing) {
    KwCmnPointer<QxServerHistoryReadTransaction> t = call(Kind::Raw, {Numeric(1, 1)});
    void* request = requestAt(t, 0);
    uint8_t flag = 7;
    EXPECT_EQ(QxSHistoryReadRawRequestHasContinuationPoint(nullptr, &flag), cInvalidArgument);
    EXPECT_EQ(QxSHistoryReadRawRequestHasContinuationPoint(request, nullptr), cInvalidArgument);
    // Neither refused call has touched the flag. It was passed only to the first one, whose handle
    // was null.
    EXPECT_EQ(flag, 7u);
    EXPECT_EQ(QxSHistoryReadRawRequestCreateContinuationPoint(request, nullptr), cInvalidArgument);
    EXPECT_EQ(QxSHistoryReadRawRequestSetContinuationPoint(request, nullptr), cInvalidArgument);
    EXPECT_EQ(QxSHistoryReadRawRequestDeleteContinuationPoint(nullptr), cInvalidArgument);
    EXPECT_EQ(QxSHistoryReadRawRequestGetNodeId(request, nullptr), cInvalidArgument);
    EXPECT_EQ(QxSHistoryReadRawRequestGetVariable(request, nullptr), cInvalidArgument);
    EXPECT_EQ(QxSHistoryReadProcessedRequestGetAggregateType(nullptr, nullptr), cInvalidArgument);
    EXPECT_EQ(QxSHistoryReadRawTransactionGetStartTime(nullptr, nullptr), cInvalidArgument);
    EXPECT_EQ(QxSHistoryReadProcessedTransactionGetAggregateConfiguration(handle(t.get()), nullptr), cInvalidArgument);
    // Both calls were refused, yet both are traced.
    EXPECT_EQ(count(NaltoUtil::TraceLevel::Info, "HistoryReadRawRequest::hasContinuationPoint(...) "), 2);
    // The refused create and set left nothing behind in the session.
    EXPECT_EQ(m_session->getContinuationPointCount(QxServerContinuationPoint::HistoryReadRaw), 0u);
}

/* A point's life as an application leads it with flat functions only: made
 * and filled by the first call's request, attached, renumbered by the
 * completion, named by the client's next call, whose request holds it from
 * the start and deletes it at the end. */
TEST_F(FlatHistory, APointLivesFromOneCallToTheNext) {
    const NodeIdStruct node = Numeric(1, 5);
    KwCmnPointer<QxServerHistoryReadTransaction> first = call(Kind::Raw, {node});
    void* request = requestAt(first, 0);
    void* point = nullptr;
    ASSERT_EQ(QxSHistoryReadRawRequestCreateContinuationPoint(request, &point), cGood);
    // The place to resume from is stored in the point itself, so it survives the first call: the
    // next one must read back cStart + 40.
    const DateTimeStruct resume(cStart + 40);
    EXPECT_EQ(QxSServerHistoryReadRawContinuationPointSetContextFromTimestamp(point, &resume), cGood);
    ASSERT_EQ(QxSHistoryReadRawRequestSetContinuationPoint(request, point), cGood);
    // Undoes handle(): from void* to ApiObject* first, then to the point. The number is noted
    // before completion in order to be compared with the one sent to the client.
    const unsigned int made =
        static_cast<QxServerContinuationPoint*>(static_cast<ApiObject*>(point))->getClientContinuationPoint();
    // The call has a single request, so completing it finishes the call and the application
    // records one result.
    complete(request);
    ASSERT_EQ(App::records().size(), 1u);
    // Copied and not referenced, since later calls add further records and the point in it is sent
    // twice more.
    const HistoryReadResultStruct sent = App::records()[0].historyResults.at(0);
    unsigned int id = 0;
    ASSERT_TRUE(QxServerContinuationPoint::parseClientContinuationPoint(sent.m_continuationPoint.getData(),
                                                                        sent.m_continuationPoint.getLength(), id));
    EXPECT_NE(id, made);  // a fresh number on completion
    // The point outlasts its call: the session keeps it for the client to name again.
    EXPECT_EQ(m_session->getContinuationPointCount(QxServerContinuationPoint::HistoryReadRaw), 1u);

    // The bytes go back just as the client received them; nothing is attached by hand, and the
    // request finds the point through the session.
    KwCmnPointer<QxServerHistoryReadTransaction> next = call(Kind::Raw, {node}, {sent.m_continuationPoint});
    void* continued = requestAt(next, 0);
    uint8_t held = 0;
    EXPECT_EQ(QxSHistoryReadRawRequestHasContinuationPoint(continued, &held), cGood);
    EXPECT_EQ(held, 1u);
    void* same = nullptr;
    ASSERT_EQ(QxSHistoryReadRawRequestGetContinuationPoint(continued, &same), cGood);
    // The very same object, not a copy with equal contents. The comparison is sound because the
    // test has kept its reference to the point, so the address cannot have been reused.
    EXPECT_EQ(same, point);
    DateTimeStruct where;
    EXPECT_EQ(QxSServerHistoryReadRawContinuationPointGetContextAsTimestamp(same, &where), cGood);
    EXPECT_EQ(where.getValue(), cStart + 40);
    QxBRelease(same);
    // The read is finished, so the request drops the point before completion; otherwise the result
    // would offer the client yet another continuation.
    EXPECT_EQ(QxSHistoryReadRawRequestDeleteContinuationPoint(continued), cGood);
    EXPECT_EQ(App::deletedPoints(), 1);
    complete(continued);
    ASSERT_EQ(App::records().size(), 2u);
    // An empty point tells the client that there is nothing more to read.
    EXPECT_EQ(App::records()[1].historyResults.at(0).m_continuationPoint.getLength(), 0u);
    EXPECT_EQ(m_session->getContinuationPointCount(QxServerContinuationPoint::HistoryReadRaw), 0u);

    // The client names the deleted point once more.
    KwCmnPointer<QxServerHistoryReadTransaction> again = call(Kind::Raw, {node}, {sent.m_continuationPoint});
    uint32_t status = 0;
    EXPECT_EQ(QxSHistoryReadRawRequestGetStatusCode(requestAt(again, 0), &status), cGood);
    // The status was stored while call() set the item's details: the bytes are the same as before,
    // but the session no longer has a point for them.
    EXPECT_EQ(status, cNoPoint);
    // The test's own reference lasted until here, which shows that holding a point does not keep
    // it available to the client once it was deleted.
    QxBRelease(point);
}

}  // namespace historyread_flat_test
