/* The browse family over a session: the browse base request's references
 * and continuation point (made, attached once, refused, deleted), a point's
 * life from a Browse call to the BrowseNext calls that continue it, the
 * points the session drops to make room (and that the application hears of
 * with no lock of the core held), the browse request's item, the translate
 * request's item and targets, and the items of the deletion calls; threads
 * completing Browse calls while points are attached and evicted. */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capi/QxServerBrowseApi.h"
#include "capi/QxServerContinuationPointApi.h"
#include "capi/QxServerHistoryReadApi.h"
#include "capi/QxServerTransactionApi.h"
#include "core/server/qxserverbrowsetransaction.h"
#include "core/server/qxservercreatemonitoreditemstransaction.h"
#include "core/server/qxserverdeletemonitoreditemstransaction.h"
#include "core/server/qxserverdeletesessiontransaction.h"
#include "core/server/qxserverdeletesubscriptionstransaction.h"
#include "core/server/qxserverhistoryreadtransaction.h"
#include "core/server/qxservermodifymonitoreditemstransaction.h"
#include "core/server/qxserversession.h"
#include "core/server/qxservertranslatebrowsepathstransaction.h"
#include "flat_nodes_fixture.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "test_status.h"
#include "tests/utils/test_history_application.h"

namespace browse_flat_test {

using App = TestHistoryApplication;
using flat_nodes_fixture::cInternal;
using flat_nodes_fixture::cInvalidArgument;
using flat_nodes_fixture::cUnset;
using flat_nodes_fixture::FlatNodes;
using flat_nodes_fixture::Numeric;

// Exercises the flat C calls for browsing against one session built afresh for each test. A
// fixture starts Browse and BrowseNext calls the way an adapter would, and the tests act on their
// requests through untyped handles, checking both the returned codes and the state left in the
// request, the session and the recorded responses. Deletion notices land in one process-wide
// record, guarded by its own mutex and reset before each test. Calls are kept in a list so that
// teardown can end them while the session and the transaction lock still exist; calls started
// outside that list must be ended by whoever made them.
constexpr unsigned int cGood = OpcUa_Good;
constexpr unsigned int cInvalidState = OpcUa_BadInvalidState;
constexpr unsigned int cNoPoint = OpcUa_BadContinuationPointInvalid;
int g_pendingCall;  // its address stands for the stack's handle of a pending call

// Taking an ApiObject* makes the compiler convert a derived pointer to that base before the type
// is lost. Passing a derived pointer straight to a void* parameter would skip the conversion, and
// the address could differ from the base's.
void* handle(ApiObject* object) { return object; }

// What the application's deletion notice saw: how often, and which core locks the caller held.
struct Deletions {
    // Guards the three members below, since in the threaded test notices can arrive on several
    // threads at once. It is not recursive: a thread holding it must not call deleted().
    std::mutex mutex;
    int calls = 0;
    int underTransactionLock = 0;
    // Kinds in the order the notices came, so a test can check the sequence as well as the number.
    std::vector<unsigned int> kinds;
};
// A function-local static is built on first use, even when threads race for it, and lives until
// the process ends. Counts would therefore carry over from test to test if SetUp did not clear
// them.
Deletions& deletions() {
    static Deletions d;
    return d;
}
void noteDeleted(void*, unsigned int kind, void*) {
    // Asks about the calling thread alone, so another thread that happens to hold the transaction
    // lock is not counted. It is read before the record's own mutex is taken, so waiting for that
    // mutex has no part in the answer.
    const bool held = QxServerDataTransaction::m_TransactionSync->isOwnedByCurrentThread();
    std::lock_guard<std::mutex> guard(deletions().mutex);
    ++deletions().calls;
    deletions().underTransactionLock += held ? 1 : 0;
    deletions().kinds.push_back(kind);
}
// Reads the count under the mutex, so call it before taking a guard on the same mutex, as the test
// of points dropped for room does.
int deleted() {
    std::lock_guard<std::mutex> guard(deletions().mutex);
    return deletions().calls;
}

/* The address space, the transaction lock as QxInit makes it, responses
 * recorded, the deletion notice noted, and a session. */
class FlatBrowse : public FlatNodes {
protected:
    void SetUp() override {
        FlatNodes::SetUp();
        // The lock is made here only when the process has none yet. m_ownSync remembers this, so
        // that TearDown deletes just the lock this fixture made and leaves one that was already
        // there.
        if (QxServerDataTransaction::m_TransactionSync == nullptr) {
            QxServerDataTransaction::m_TransactionSync = new NaltoUtil::Sync();
            m_ownSync = true;
        }
        App::install();
        App::setDeferred(true);
        QxServerCallbackFunctions table = {};
        App::advise(table);
        // Set after App::advise has had the table, so that whatever it writes there cannot replace
        // this slot, and before QxServerAdvise is given the table.
        table.m_QxSSessionOnDeleteContinuationPoint = &noteDeleted;
        QxServerAdvise(&table);
        {
            // The inner block ends the guard before the session is made, so no later step of SetUp
            // runs with the record's mutex held.
            std::lock_guard<std::mutex> guard(deletions().mutex);
            deletions().calls = 0;
            deletions().underTransactionLock = 0;
            deletions().kinds.clear();
        }
        m_session = new QxServerSession();
        m_session->setSessionNumber(6);
        m_session->setActivated(true);
    }
    void TearDown() override {
        // Calls are ended first, while the session they were made with, the application and the
        // transaction lock are all still in place. The calls the application kept follow in the
        // next loop.
        for (const KwCmnPointer<QxServerDataTransaction>& made : m_made)
            made->complete_API(QxStatus(OpcUa_BadShutdown));
        m_made.clear();
        for (const KwCmnPointer<QxServerDataTransaction>& kept : App::kept())
            kept->complete_API(QxStatus(OpcUa_BadShutdown));
        // The session hands its points out into this list, and clearing it drops the list's
        // references. That happens before the application is uninstalled, so a point that goes
        // away here still finds the application in place.
        std::vector<KwCmnPointer<QxServerContinuationPoint>> left;
        m_session->removeAllContinuationPoints(left);
        left.clear();
        App::uninstall();
        // The fixture's reference to the session goes before the transaction lock is deleted
        // below, so that a session destroyed here does not outlive the lock.
        m_session = nullptr;
        if (m_ownSync) {
            delete QxServerDataTransaction::m_TransactionSync;
            QxServerDataTransaction::m_TransactionSync = nullptr;
        }
        FlatNodes::TearDown();
    }

    // A Browse call of one request per node, as the adapter begins it (the application's slot not called).
    KwCmnPointer<QxServerBrowseTransaction> browse(const std::vector<NodeIdStruct>& nodes, unsigned int maximum = 2) {
        KwCmnPointer<QxServerBrowseTransaction> t(
            new QxServerBrowseTransaction(m_session.get(), nullptr, &g_pendingCall, 11, nullptr, 0, 0));
        ViewDescriptionStruct view;
        // The fixed values here and in the description below are read back by
        // TheBrowseRequestGivesItsItem: view version 4, direction 0, reference type 33, class mask
        // 5 and result mask 0x3F. Change them together with that test. The default maximum of 2 is
        // checked there too, and again on a continuation point.
        view.m_viewVersion = 4;
        t->setTransactionParameters(view, maximum);
        for (const NodeIdStruct& node : nodes) {
            KwCmnPointer<QxServerBrowseRequest> r(new QxServerBrowseRequest(t.get()));
            BrowseDescriptionStruct d;
            d.m_nodeId = node;
            d.m_browseDirection = 0;
            d.m_referenceTypeId = Numeric(0, 33);
            d.m_includeSubtypes = 1;
            d.m_nodeClassMask = 5;
            d.m_resultMask = 0x3F;
            EXPECT_EQ(code(r->setRequestDetails(&d)), cGood);
            EXPECT_EQ(code(t->addRequest(r.get())), cGood);
        }
        // Processing starts once the parameters and all requests are in the call, so the session
        // sees it complete.
        m_session->onStartAsyncRequestProcessing(t.get());
        // The list holds its own reference, so TearDown can end the call even when the test's
        // pointer has already gone out of scope.
        m_made.push_back(t.get());
        return t;
    }
    // A BrowseNext call naming the client's point; any thread may make one.
    KwCmnPointer<QxServerBrowseNextTransaction> browseNextOf(const ByteStringStruct& point) {
        // Leaves m_made alone, because that vector has no lock. This is what lets other threads
        // use it, and it obliges them to end the call themselves with complete_API.
        KwCmnPointer<QxServerBrowseNextTransaction> t(
            new QxServerBrowseNextTransaction(m_session.get(), nullptr, &g_pendingCall, 12, nullptr, 0, 0));
        KwCmnPointer<QxServerBrowseNextRequest> r(new QxServerBrowseNextRequest(t.get()));
        OpcUa_ByteString bytes;
        // The byte string borrows the buffer of the client's point instead of copying it, hence
        // the const_cast. It must not be cleared here, which would free memory that belongs to the
        // point.
        bytes.Length = static_cast<OpcUa_Int32>(point.getLength());
        bytes.Data = const_cast<unsigned char*>(point.getData());
        // A refusal of the point becomes the status of the request and does not fail the test. In
        // the threaded test the session may have dropped the point between the response that named
        // it and this call.
        r->setStatusCode_API(r->setRequestDetails(&bytes));
        EXPECT_EQ(code(t->addRequest(r.get())), cGood);
        m_session->onStartAsyncRequestProcessing(t.get());
        return t;
    }
    KwCmnPointer<QxServerBrowseNextTransaction> browseNext(const ByteStringStruct& point) {
        // Adds the call to the list that TearDown ends, and so is for the test's main thread only.
        KwCmnPointer<QxServerBrowseNextTransaction> t = browseNextOf(point);
        m_made.push_back(t.get());
        return t;
    }
    static void* at(const KwCmnPointer<QxServerBrowseTransaction>& t, size_t i) {
        // The handle carries no reference of its own: it is good for as long as the transaction
        // keeps the request.
        return handle(t->getRequestArray()[i].get());
    }
    static void* at(const KwCmnPointer<QxServerBrowseNextTransaction>& t, size_t i) {
        return handle(t->getRequestArray()[i].get());
    }
    static void complete(void* request) {
        // Completion gives two answers, the return value of the flat call and the status written
        // through the pointer, and both must be good.
        unsigned int status = cUnset;
        EXPECT_EQ(QxSDataRequestComplete(request, &status), 0u);
        EXPECT_EQ(status, cGood);
    }
    static bool holds(void* request) {
        // Starts at 7, which is neither answer, so true comes back only when the call has really
        // written 1.
        uint8_t held = 7;
        EXPECT_EQ(QxSBrowseBaseRequestHasContinuationPoint(request, &held), cGood);
        return held == 1;
    }
    // Makes, fills and attaches a point; the test's reference is dropped.
    static unsigned int attachNew(void* request, const char* context) {
        void* point = nullptr;
        EXPECT_EQ(QxSBrowseBaseRequestCreateContinuationPoint(request, &point), cGood);
        // The length leaves out the terminating zero: "old" is stored as 3 bytes. A reader must
        // therefore go by the length, as the BrowseNext test does.
        const ByteStringStruct bytes(static_cast<unsigned int>(std::strlen(context)),
                                     reinterpret_cast<const unsigned char*>(context));
        EXPECT_EQ(QxSServerBrowseContinuationPointSetContextFromByteString(point, &bytes), cGood);
        // The status is handed back and not checked here, because a refusal is an expected outcome
        // for some callers, such as BadNoContinuationPoints when the session has no room.
        const unsigned int status = QxSBrowseBaseRequestSetContinuationPoint(request, point);
        // Releases the reference that Create gave out. This is done after a refusal as well, since
        // otherwise a refused point would leak.
        QxBRelease(point);
        return status;
    }
    // Counts points of the browse kind only; the history read points have a maximum of their own.
    size_t browsePoints() { return m_session->getContinuationPointCount(QxServerContinuationPoint::Browse); }

    KwCmnPointer<QxServerSession> m_session;
    std::vector<KwCmnPointer<QxServerDataTransaction>> m_made;
    bool m_ownSync = false;
};

// A forward reference of type 35 to the numeric node `target` in namespace 1, so two calls with
// different numbers give distinguishable entries.
ReferenceDescriptionStruct reference(unsigned int target) {
    ReferenceDescriptionStruct r;
    r.m_referenceTypeId = Numeric(0, 35);
    r.m_isForward = 1;
    r.m_nodeId.m_nodeId = Numeric(1, target);
    return r;
}

// The stored count goes 2, 0 (a hole in the list), 2, 0 (an empty list), 1, and stays 1 when the
// list pointer itself is null. So a bad entry clears what was stored, while a missing list leaves
// it. These are six calls, and the trace count of 6 shows that the refused ones are traced too.
TEST_F(FlatBrowse, ReferencesAreReplacedAllOrNone) {
    KwCmnPointer<QxServerBrowseTransaction> t = browse({Numeric(0, 85)});
    void* request = at(t, 0);
    // A reference into the request's own response, not a copy, so the checks below see what each
    // call left behind.
    const BrowseResultStruct& result = t->getRequestArray()[0]->getResponseDetails();
    const ReferenceDescriptionStruct one = reference(1), two = reference(2);
    const ReferenceDescriptionStruct* both[] = {&one, &two};
    EXPECT_EQ(QxSBrowseBaseRequestSetReferences(request, 2, both), cGood);
    EXPECT_EQ(result.m_noOfReferences, 2u);
    const ReferenceDescriptionStruct* withHole[] = {&one, nullptr};
    // The first entry is valid and yet is not kept: neither it nor the two references stored
    // before survive.
    EXPECT_EQ(QxSBrowseBaseRequestSetReferences(request, 2, withHole), cInvalidArgument);
    EXPECT_EQ(result.m_noOfReferences, 0u);
    EXPECT_EQ(result.m_references, nullptr);
    // Filled again first, so that the empty list after it is seen to take the count from 2 to 0.
    EXPECT_EQ(QxSBrowseBaseRequestSetReferences(request, 2, both), cGood);
    EXPECT_EQ(QxSBrowseBaseRequestSetReferences(request, 0, both), cGood);
    EXPECT_EQ(result.m_noOfReferences, 0u);
    // A null list changes nothing.
    EXPECT_EQ(QxSBrowseBaseRequestSetReferences(request, 1, both), cGood);
    EXPECT_EQ(QxSBrowseBaseRequestSetReferences(request, 1, nullptr), cInvalidArgument);
    EXPECT_EQ(result.m_noOfReferences, 1u);
    // The entry text as applications filter it.
    EXPECT_EQ(count(NaltoUtil::TraceLevel::Info, "BrowseBaseRequest::setReferenes(...) "), 6);

    uint32_t status = cUnset;
    EXPECT_EQ(QxSBrowseBaseRequestSetStatusCode(request, OpcUa_BadNoMatch), cGood);
    EXPECT_EQ(QxSBrowseBaseRequestGetStatusCode(request, &status), cGood);
    EXPECT_EQ(status, static_cast<uint32_t>(OpcUa_BadNoMatch));
}

TEST_F(FlatBrowse, ABrowseRequestAttachesOnePointOnce) {
    KwCmnPointer<QxServerBrowseTransaction> t = browse({Numeric(0, 85)});
    void* request = at(t, 0);
    void* point = nullptr;
    // The test keeps the reference from Create until its end, so the pointer can still be compared
    // and queried after the request has taken the point. Creating a point does not attach it, as
    // the next check shows.
    ASSERT_EQ(QxSBrowseBaseRequestCreateContinuationPoint(request, &point), cGood);
    EXPECT_FALSE(holds(request));
    EXPECT_EQ(QxSBrowseBaseRequestSetContinuationPoint(request, point), cGood);
    EXPECT_TRUE(holds(request));
    // A second attach is refused, the same point too.
    EXPECT_EQ(QxSBrowseBaseRequestSetContinuationPoint(request, point), cInvalidState);
    // A request holding a point still makes new ones.
    void* another = nullptr;
    EXPECT_EQ(QxSBrowseBaseRequestCreateContinuationPoint(request, &another), cGood);
    ASSERT_NE(another, nullptr);
    EXPECT_NE(another, point);
    EXPECT_EQ(QxSBrowseBaseRequestSetContinuationPoint(request, another), cInvalidState);
    void* held = nullptr;
    // Get hands out a further reference, which is released separately from the one that Create
    // returned.
    EXPECT_EQ(QxSBrowseBaseRequestGetContinuationPoint(request, &held), cGood);
    EXPECT_EQ(held, point);
    QxBRelease(held);
    // Still one: the refused second point was never entered in the session's count.
    EXPECT_EQ(browsePoints(), 1u);
    // The point carries what the request browses.
    EXPECT_EQ(QxSServerBrowseContinuationPointGetRequestedMaxReferencesPerNode(point), 2u);
    // The class mask 5 comes from the description that browse() fills in, as the 2 above comes
    // from its default maximum.
    EXPECT_EQ(QxSServerBrowseContinuationPointGetNodeClassMask(point), 5u);
    // Only a browse point is attached.
    KwCmnPointer<QxServerHistoryReadRawContinuationPoint> history(new QxServerHistoryReadRawContinuationPoint(
        ReadRawModifiedDetailsStruct(), static_cast<tagEnumTimestampsToReturn>(2)));
    // A second call is needed because the first request already holds a point and would refuse
    // another for that reason. Here the wrong kind and the null handle are what is refused.
    KwCmnPointer<QxServerBrowseTransaction> other = browse({Numeric(0, 85)});
    EXPECT_EQ(QxSBrowseBaseRequestSetContinuationPoint(at(other, 0), handle(history.get())), cInvalidArgument);
    EXPECT_EQ(QxSBrowseBaseRequestSetContinuationPoint(at(other, 0), nullptr), cInvalidArgument);
    EXPECT_FALSE(holds(at(other, 0)));
    QxBRelease(point);
    QxBRelease(another);
}

TEST_F(FlatBrowse, DeletingThePointTellsTheApplicationOnce) {
    KwCmnPointer<QxServerBrowseTransaction> t = browse({Numeric(0, 85)});
    void* request = at(t, 0);
    EXPECT_EQ(QxSBrowseBaseRequestDeleteContinuationPoint(request), cNoPoint);
    // A non-null start value shows that the call writes null when there is no point, and does not
    // merely leave the variable alone.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(QxSBrowseBaseRequestGetContinuationPoint(request, &none), cNoPoint);
    EXPECT_EQ(none, nullptr);
    ASSERT_EQ(attachNew(request, "x"), cGood);
    // attachNew has already released the test's reference, so the single notice counted below
    // comes from this deletion and not from a later release.
    EXPECT_EQ(QxSBrowseBaseRequestDeleteContinuationPoint(request), cGood);
    EXPECT_FALSE(holds(request));
    EXPECT_EQ(deleted(), 1);
    EXPECT_EQ(deletions().underTransactionLock, 0);
    EXPECT_EQ(browsePoints(), 0u);
}

/* A browse point's life: attached by the Browse call's request, renumbered
 * by its completion, held from the start by the BrowseNext request that
 * names it, which goes on from its context and deletes it at the end. */
TEST_F(FlatBrowse, APointCarriesABrowseIntoBrowseNext) {
    KwCmnPointer<QxServerBrowseTransaction> first = browse({Numeric(0, 85)});
    const ReferenceDescriptionStruct one = reference(1), two = reference(2);
    const ReferenceDescriptionStruct* page[] = {&one, &two};
    EXPECT_EQ(QxSBrowseBaseRequestSetReferences(at(first, 0), 2, page), cGood);
    ASSERT_EQ(attachNew(at(first, 0), "2"), cGood);
    complete(at(first, 0));
    ASSERT_EQ(App::records().size(), 1u);
    // Copied out of the record, so it stays usable when later responses are recorded. Its point
    // bytes are all that the BrowseNext call below is given.
    const BrowseResultStruct sent = App::records()[0].browseResults.at(0);
    EXPECT_EQ(sent.m_noOfReferences, 2u);
    // The threaded test looks for this same length of 4 to tell a response with a point from one
    // without.
    ASSERT_EQ(sent.m_continuationPoint.getLength(), 4u);

    KwCmnPointer<QxServerBrowseNextTransaction> next = browseNext(sent.m_continuationPoint);
    void* request = at(next, 0);
    EXPECT_TRUE(holds(request));
    void* point = nullptr;
    ASSERT_EQ(QxSBrowseBaseRequestGetContinuationPoint(request, &point), cGood);
    ByteStringStruct where;
    EXPECT_EQ(QxSServerBrowseContinuationPointGetContextAsByteString(point, &where), cGood);
    // Compared by length, since the stored context has no terminating zero. The byte is the one
    // attachNew wrote in the Browse call.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(where.getData()), where.getLength()), "2");
    NodeIdStruct id;
    // The BrowseNext call named no node. The id comes from the point, which took it over from the
    // Browse request.
    EXPECT_EQ(QxSServerBrowseContinuationPointGetNodeIdToBrowse(point, &id), cGood);
    EXPECT_TRUE(id == Numeric(0, 85));
    QxBRelease(point);
    // A BrowseNext request goes on with the point it holds: it makes none.
    void* made = reinterpret_cast<void*>(1);
    // The refusal is reported as BadOutOfMemory, and the out-parameter is set to null, so a caller
    // has nothing to release.
    EXPECT_EQ(QxSBrowseBaseRequestCreateContinuationPoint(request, &made), OpcUa_BadOutOfMemory);
    EXPECT_EQ(made, nullptr);
    // Deleted before completion, so the response goes out with an empty point. In OPC UA that
    // tells the client there are no more references to fetch.
    EXPECT_EQ(QxSBrowseBaseRequestDeleteContinuationPoint(request), cGood);
    EXPECT_EQ(deleted(), 1);
    complete(request);
    ASSERT_EQ(App::records().size(), 2u);
    EXPECT_EQ(App::records()[1].browseResults.at(0).m_continuationPoint.getLength(), 0u);
    EXPECT_EQ(browsePoints(), 0u);
}

/* The session drops its oldest idle point to make room for a new one, and
 * the application hears of it after the attaching request has let go of the
 * transaction lock (a notice under it would block every request's status,
 * results and points of the process while the application works). */
TEST_F(FlatBrowse, APointDroppedForRoomIsReportedWithoutTheTransactionLock) {
    // With a maximum of one for each kind, a second point of a kind fits only if the first is
    // dropped. "old" is idle and gives way to "new"; "new" belongs to a call not yet completed, so
    // "none" is refused and the notice count stays at 1.
    ASSERT_EQ(code(m_app->setMaxBrowseContinuationPoints_API(1)), cGood);
    ASSERT_EQ(code(m_app->setMaxHistoryContinuationPoints_API(1)), cGood);
    KwCmnPointer<QxServerBrowseTransaction> first = browse({Numeric(0, 85)});
    ASSERT_EQ(attachNew(at(first, 0), "old"), cGood);
    complete(at(first, 0));  // the response makes the point idle
    KwCmnPointer<QxServerBrowseTransaction> second = browse({Numeric(0, 85)});
    EXPECT_EQ(attachNew(at(second, 0), "new"), cGood);
    EXPECT_EQ(browsePoints(), 1u);
    EXPECT_EQ(deleted(), 1);
    // One that is still in use is not dropped: no room.
    KwCmnPointer<QxServerBrowseTransaction> third = browse({Numeric(0, 85)});
    EXPECT_EQ(attachNew(at(third, 0), "none"), OpcUa_BadNoContinuationPoints);
    EXPECT_FALSE(holds(at(third, 0)));
    EXPECT_EQ(deleted(), 1);

    // The same for a history read point.
    KwCmnPointer<QxServerHistoryReadRawTransaction> history(new QxServerHistoryReadRawTransaction(
        static_cast<tagEnumTimestampsToReturn>(2), false, m_session.get(), nullptr, &g_pendingCall, 13, nullptr, 0, 0));
    m_made.push_back(history.get());
    // Two requests in one call: the first attaches the point that will be dropped, the second the
    // one that takes its place. Both are added before processing starts.
    for (int i = 0; i < 2; ++i) history->addRequest(new QxServerHistoryReadRawRequest(history.get()));
    m_session->onStartAsyncRequestProcessing(history.get());
    void* old = nullptr;
    void* request = handle(history->getRequests()[0].get());
    ASSERT_EQ(QxSHistoryReadRawRequestCreateContinuationPoint(request, &old), cGood);
    ASSERT_EQ(QxSHistoryReadRawRequestSetContinuationPoint(request, old), cGood);
    complete(request);  // a completed history read request's point is idle at once
    // The test lets go of the old point before the second one is attached, so it holds nothing of
    // it when the session needs the room.
    QxBRelease(old);
    void* fresh = nullptr;
    request = handle(history->getRequests()[1].get());
    ASSERT_EQ(QxSHistoryReadRawRequestCreateContinuationPoint(request, &fresh), cGood);
    EXPECT_EQ(QxSHistoryReadRawRequestSetContinuationPoint(request, fresh), cGood);
    QxBRelease(fresh);
    // One browse point and one history read point have been dropped by now. The count is read
    // before the guard below, because deleted() takes the same mutex.
    EXPECT_EQ(deleted(), 2);
    std::lock_guard<std::mutex> guard(deletions().mutex);
    EXPECT_EQ(deletions().underTransactionLock, 0);
    // In order of arrival: 0 was given for the browse point and 1 for the history read point.
    EXPECT_EQ(deletions().kinds, (std::vector<unsigned int>{0, 1}));
}

TEST_F(FlatBrowse, TheBrowseRequestGivesItsItem) {
    // The first node exists in the address space and the second does not, which gives both
    // outcomes of looking up the node to browse.
    KwCmnPointer<QxServerBrowseTransaction> t = browse({Numeric(0, 85), Numeric(1, 424242)});
    void* request = at(t, 0);
    NodeIdStruct id;
    EXPECT_EQ(QxSBrowseRequestGetNodeIdToBrowse(request, &id), cGood);
    EXPECT_TRUE(id == Numeric(0, 85));
    EXPECT_EQ(QxSBrowseRequestGetReferenceTypeId(request, &id), cGood);
    EXPECT_TRUE(id == Numeric(0, 33));
    // One variable serves all the numeric getters. The expected values 0, 5, 0x3F and 2 differ
    // from one to the next, so a getter that wrote nothing would be caught by the value left from
    // the one before.
    uint32_t value = cUnset;
    EXPECT_EQ(QxSBrowseRequestGetBrowseDirection(request, &value), cGood);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(QxSBrowseRequestGetNodeClassMask(request, &value), cGood);
    EXPECT_EQ(value, 5u);
    EXPECT_EQ(count(NaltoUtil::TraceLevel::Info, "BrowseRequest::getNodeClassMask((...) "), 1);
    EXPECT_EQ(QxSBrowseRequestGetResultMask(request, &value), cGood);
    EXPECT_EQ(value, 0x3Fu);
    uint8_t subtypes = 0;
    EXPECT_EQ(QxSBrowseRequestGetIncludeSubtypes(request, &subtypes), cGood);
    EXPECT_EQ(subtypes, 1u);
    ViewDescriptionStruct view;
    EXPECT_EQ(QxSBrowseTransactionGetViewDescription(handle(t.get()), &view), cGood);
    EXPECT_EQ(view.m_viewVersion, 4u);
    EXPECT_EQ(QxSBrowseTransactionGetRequestedMaxReferencesPerNode(handle(t.get()), &value), cGood);
    EXPECT_EQ(value, 2u);

    void* node = nullptr;
    EXPECT_EQ(QxSBrowseRequestGetNodeToBrowse(request, &node), cGood);
    ASSERT_NE(node, nullptr);
    // The out-parameter must be null on entry. A pointer already there is refused and left as it
    // was, so a reference the caller still holds is not overwritten. The getter for continuation
    // points differs: it overwrites what it finds.
    void* held = node;
    EXPECT_EQ(QxSBrowseRequestGetNodeToBrowse(request, &held), cInvalidArgument);
    EXPECT_EQ(held, node);
    // One release is enough, as the refused second call gave out no reference.
    QxBRelease(node);
    void* none = nullptr;
    EXPECT_EQ(QxSBrowseRequestGetNodeToBrowse(at(t, 1), &none), OpcUa_BadNodeIdUnknown);
    EXPECT_EQ(none, nullptr);
    // Null handles and out-parameters.
    EXPECT_EQ(QxSBrowseRequestGetNodeToBrowse(request, nullptr), cInvalidArgument);
    EXPECT_EQ(QxSBrowseRequestGetNodeIdToBrowse(nullptr, &id), cInvalidArgument);
    EXPECT_EQ(QxSBrowseTransactionGetViewDescription(handle(t.get()), nullptr), cInvalidArgument);
    EXPECT_EQ(QxSBrowseBaseRequestHasContinuationPoint(request, nullptr), cInvalidArgument);
    // Refused for its null handle, yet still traced: this is the only deletion in the test, and
    // the count below is 1.
    EXPECT_EQ(QxSBrowseBaseRequestDeleteContinuationPoint(nullptr), cInvalidArgument);
    EXPECT_EQ(count(NaltoUtil::TraceLevel::Info, "BrowseBaseRequest::deleteContinuationPoint(...) "), 1);
}

TEST_F(FlatBrowse, TheTranslateRequestGivesItsPathAndTakesTargets) {
    KwCmnPointer<QxServerTranslateBrowsePathsToNodeIdsTransaction> t(
        new QxServerTranslateBrowsePathsToNodeIdsTransaction(m_session.get(), nullptr, &g_pendingCall, 14, nullptr, 0,
                                                             0));
    // The request is made for the transaction but not added to it. The test works on it through
    // its own reference, so the transaction's request list plays no part here.
    KwCmnPointer<QxServerTranslateBrowsePathsToNodeIdsRequest> r(
        new QxServerTranslateBrowsePathsToNodeIdsRequest(t.get()));
    BrowsePathStruct path;
    path.m_startingNode = Numeric(0, 85);
    RelativePathElementStruct element;
    element.m_referenceTypeId = Numeric(0, 35);
    element.m_targetName = QualifiedNameStruct("Server", 0);
    // The path is filled before setRequestDetails is given it, so the request has the element when
    // it is read back below.
    ASSERT_EQ(code(path.m_relativePath.addElement(&element)), cGood);
    EXPECT_EQ(code(r->setRequestDetails(&path)), cGood);
    void* request = handle(r.get());
    NodeIdStruct id;
    EXPECT_EQ(QxSTranslateBrowsePathsToNodeIdsRequestGetStartingNodeId(request, &id), cGood);
    EXPECT_TRUE(id == Numeric(0, 85));
    RelativePathStruct relative;
    EXPECT_EQ(QxSTranslateBrowsePathsToNodeIdsRequestGetRelativePath(request, &relative), cGood);
    ASSERT_EQ(relative.m_noOfElements, 1u);
    EXPECT_TRUE(relative.m_elements[0].m_targetName == QualifiedNameStruct("Server", 0));
    void* node = nullptr;
    EXPECT_EQ(QxSTranslateBrowsePathsToNodeIdsRequestGetStartingNode(request, &node), cGood);
    ASSERT_NE(node, nullptr);
    // The same rule as for the node of a browse request: a non-null out-parameter is refused and
    // left unchanged.
    void* held = node;
    EXPECT_EQ(QxSTranslateBrowsePathsToNodeIdsRequestGetStartingNode(request, &held), cInvalidArgument);
    EXPECT_EQ(held, node);
    QxBRelease(node);

    BrowsePathTargetStruct a, b;
    a.m_targetId.m_nodeId = Numeric(1, 1);
    a.m_remainingPathIndex = 0xFFFFFFFFu;
    const BrowsePathTargetStruct* both[] = {&a, &b};
    // Three calls set targets in this test, and the trace count of 3 near the end shows that the
    // two refused ones are traced as well.
    EXPECT_EQ(QxSTranslateBrowsePathsToNodeIdsRequestSetTargets(request, 2, both), cGood);
    EXPECT_EQ(r->getResponseDetails().m_noOfTargets, 2u);
    const BrowsePathTargetStruct* withHole[] = {&a, nullptr};
    // As with references, a hole in the list clears the two targets stored before and leaves a
    // null array.
    EXPECT_EQ(QxSTranslateBrowsePathsToNodeIdsRequestSetTargets(request, 2, withHole), cInvalidArgument);
    EXPECT_EQ(r->getResponseDetails().m_noOfTargets, 0u);
    EXPECT_EQ(r->getResponseDetails().m_targets, nullptr);
    // A null list is refused even with a count of zero.
    EXPECT_EQ(QxSTranslateBrowsePathsToNodeIdsRequestSetTargets(request, 0, nullptr), cInvalidArgument);

    uint32_t status = cUnset;
    EXPECT_EQ(QxSTranslateBrowsePathsToNodeIdsRequestSetStatusCode(request, OpcUa_BadNoMatch), cGood);
    EXPECT_EQ(QxSTranslateBrowsePathsToNodeIdsRequestGetStatusCode(request, &status), cGood);
    EXPECT_EQ(status, static_cast<uint32_t>(OpcUa_BadNoMatch));
    EXPECT_EQ(count(NaltoUtil::TraceLevel::Info, "TranslateBrowsePathsToNodeIdsRequest::setTargets(...) "), 3);
    // This call is not in m_made, so TearDown would not end it.
    t->complete_API(QxStatus(OpcUa_BadShutdown));
}

/* The items of the deletion calls outside any call (as an application's
 * own objects are): no item, and BadInvalidState as their status; null
 * out-parameters answer BadInternalError with no trace. */
TEST_F(FlatBrowse, ItemRequestsOutsideACall) {
    // One request is made without arguments and the other with a null transaction, so neither
    // belongs to a call or has an item to give.
    KwCmnPointer<QxServerDeleteSubscriptionRequest> subscription(new QxServerDeleteSubscriptionRequest());
    KwCmnPointer<QxServerDeleteMonitoredItemRequest> item(new QxServerDeleteMonitoredItemRequest(nullptr));
    void* s = handle(subscription.get());
    void* i = handle(item.get());
    EXPECT_EQ(QxSDeleteSubscriptionRequestGetSubscription(s, nullptr), cInternal);
    EXPECT_EQ(QxSDeleteSubscriptionRequestGetSubscription(nullptr, nullptr), cInternal);
    // Starts non-null to show that null is written. Having no item is not an error of the getter,
    // which still answers good.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(QxSDeleteSubscriptionRequestGetSubscription(s, &out), cGood);
    EXPECT_EQ(out, nullptr);
    uint32_t status = cUnset;
    // Two levels again: the getter itself succeeds, and the status it delivers is BadInvalidState.
    EXPECT_EQ(QxSDeleteSubscriptionRequestGetStatusCode(s, &status), cGood);
    EXPECT_EQ(status, cInvalidState);
    status = cUnset;
    EXPECT_EQ(QxSDeleteMonitoredItemRequestGetStatusCode(i, &status), cGood);
    EXPECT_EQ(status, cInvalidState);
    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(QxSDeleteMonitoredItemRequestGetMonitoredItem(i, &out), cGood);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(QxSDeleteMonitoredItemRequestGetStatusCode(i, nullptr), cInternal);
    EXPECT_EQ(QxSCreateMonitoredItemRequestGetStatusCode(nullptr, &status), cInternal);
    EXPECT_EQ(QxSCreateMonitoredItemRequestSetStatusCode(nullptr, 0), cInternal);
    EXPECT_EQ(QxSCreateMonitoredItemsTransactionSetServiceResult(nullptr, 0), cInternal);
    EXPECT_EQ(QxSModifyMonitoredItemRequestGetMonitoredItem(nullptr, &out), cInternal);
    EXPECT_EQ(QxSModifyMonitoredItemsTransactionGetSubscription(nullptr, &out), cInternal);
    EXPECT_EQ(QxSDeleteSessionRequestGetSession(nullptr, &out), cInternal);
    // Goes through what was logged in the whole test, not just the last call, for the "Request::"
    // text that entry traces of requests carry.
    for (const CapturedRecord& record : m_log.records())
        EXPECT_EQ(record.message.find("Request::"), std::string::npos) << record.message;
}

/* Threads completing Browse calls whose requests attach points while the
 * session drops the idle ones for room, and BrowseNext calls redeeming and
 * deleting them: the locks of the core are taken in order (session,
 * transaction lock, continuation point lock) and the deletion notices come
 * with none held; at the end the session holds no more than its maximum. */
TEST_F(FlatBrowse, ThreadsAttachRedeemAndEvictPoints) {
    // Three threads make 30 rounds of two requests, 180 attempts to attach, with room for 3
    // points. Which attempts succeed depends on timing, so the checks at the end are bounds and
    // not exact counts.
    ASSERT_EQ(code(m_app->setMaxBrowseContinuationPoints_API(3)), cGood);
    constexpr int cThreads = 3;
    constexpr int cRounds = 30;
    std::vector<std::thread> threads;
    std::atomic<int> attached{0};
    for (int n = 0; n < cThreads; ++n) {
        threads.emplace_back([this, &attached] {
            for (int round = 0; round < cRounds; ++round) {
                // Built here and not with browse(), which would add the call to the unguarded
                // m_made. The requests get no details, as attaching a point does not depend on
                // them here.
                KwCmnPointer<QxServerBrowseTransaction> t(
                    new QxServerBrowseTransaction(m_session.get(), nullptr, &g_pendingCall, 20, nullptr, 0, 0));
                t->addRequest(new QxServerBrowseRequest(t.get()));
                t->addRequest(new QxServerBrowseRequest(t.get()));
                m_session->onStartAsyncRequestProcessing(t.get());
                for (int i = 0; i < 2; ++i) {
                    void* request = handle(t->getRequestArray()[static_cast<size_t>(i)].get());
                    // A refusal is a normal outcome when the points that fill the session are all
                    // in use, so only successes are counted.
                    if (attachNew(request, "p") == cGood) ++attached;
                    {
                        // The application's own lock held across a flat call, as its bookkeeping does: a
                        // deletion notice under the transaction lock would take the two the other way round.
                        std::lock_guard<std::mutex> guard(deletions().mutex);
                        uint32_t status = cUnset;
                        QxSBrowseBaseRequestGetStatusCode(request, &status);
                    }
                    unsigned int status = cUnset;
                    QxSDataRequestComplete(request, &status);
                }
                // Each thread ends its own call, as TearDown does not know of it.
                t->complete_API(QxStatus(OpcUa_BadShutdown));
            }
        });
    }
    threads.emplace_back([this] {
        for (int round = 0; round < cRounds; ++round) {
            // A local copy, so the reference taken to its last result stays valid while other
            // threads add responses.
            std::vector<ServerResponseRecord> records = App::records();
            if (records.empty() || records.back().browseResults.empty()) continue;
            const BrowseResultStruct& last = records.back().browseResults.back();
            // A result without a point, as after a refused attach, has nothing to redeem. The
            // round is then used up, so this thread may redeem fewer than 30 points.
            if (last.m_continuationPoint.getLength() != 4) continue;
            KwCmnPointer<QxServerBrowseNextTransaction> next = browseNextOf(last.m_continuationPoint);
            void* request = handle(next->getRequestArray()[0].get());
            // The result is ignored: the session may have dropped the point before the BrowseNext
            // call could claim it, and then there is none to delete.
            QxSBrowseBaseRequestDeleteContinuationPoint(request);
            unsigned int status = cUnset;
            QxSDataRequestComplete(request, &status);
            next->complete_API(QxStatus(OpcUa_BadShutdown));
        }
    });
    // All threads have finished before the totals are read, so the session's count no longer
    // changes under the checks.
    for (std::thread& thread : threads) thread.join();
    EXPECT_GT(attached.load(), 0);
    EXPECT_LE(browsePoints(), 3u);
    std::lock_guard<std::mutex> guard(deletions().mutex);
    // Points must have been deleted for the test to mean anything; with no notices, the check for
    // the lock below would pass without having tested it.
    EXPECT_GT(deletions().calls, 0);
    EXPECT_EQ(deletions().underTransactionLock, 0);
}

}  // namespace browse_flat_test
