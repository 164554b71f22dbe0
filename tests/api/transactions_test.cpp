/* The object interface's transactions, requests, continuation points and
 * session over core transactions made as the stack adapter makes them, on
 * a server whose responses are recorded: the completion protocol in its
 * orders, completions from other threads, continuation points dropped for
 * room and renumbered, the Browse point's reference iterator, a request left
 * open by the application when its session closes, and the session's
 * accessors. */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/creator.h"
#include "api/server/session.h"
#include "api/server/transactions.h"
#include "api/serverupcalls.h"
#include "api/values/datavalue.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxServerConstruct.h"
#include "core/application/qxapplication.h"
#include "core/server/qxserverbrowsetransaction.h"
#include "core/server/qxservercontinuationpoint.h"
#include "core/server/qxserverhistoryreadtransaction.h"
#include "core/server/qxserverreadtransaction.h"
#include "core/server/qxserverwritetransaction.h"
#include "core/server/qxserversession.h"
#include "nalto_thread.h"
#include "opcua_statuscodes.h"
#include "tests/api/pellux_fixture.h"
#include "tests/utils/test_service_application.h"

namespace transactions_test {

namespace {

using Velquin::ObjectPointer;
namespace S = Velquin::Server;

constexpr unsigned int cGood = OpcUa_Good;
int g_pendingCall;  // its address stands for the stack's handle of a pending call

// The two casts keep the tests in plain numbers: st turns a stack constant into the interface's
// enum, sc turns an answer back so that gtest compares and prints an unsigned value on both sides.
tagEnumStatusCode st(unsigned int code) { return static_cast<tagEnumStatusCode>(code); }
unsigned int sc(tagEnumStatusCode status) { return static_cast<unsigned int>(status); }

/* What the application's classes saw. The handler of a Read call is the
 * test's (script); live counts the transaction twins, deleted the reports
 * of points leaving a session. */
struct World {
    // Held while a report is appended to deleted. The tests read deleted without it, on their own
    // thread after the call that causes the report has returned.
    std::mutex mutex;
    // Called by ScriptedRead::handleRequests when set. When empty, the library's default handling
    // runs instead, which the last case of CompletionTable relies on.
    std::function<tagEnumStatusCode(S::ReadTransaction&)> script;
    // Requests that outlive the handleRequests call that delivered them. Whoever fills it has to
    // leave it to be cleared before the session and the library go, which TearDown does for what a
    // test left.
    std::vector<ObjectPointer<S::ReadRequest>> kept;
    // Counts twins made through TestCreator. A transaction a test constructs directly, such as the
    // members-only one, is a plain S::ReadTransaction and leaves the count alone.
    std::atomic<int> liveTransactions{0};
    std::vector<std::string> deleted;  // kind and byte string context of each point reported
    bool sessionKeepsIterators = false;  // the session's override does not call the default
    std::atomic<int> iteratorsGone{0};
};
// The constructors, destructors and overrides of the classes below dereference this without a
// check, so it has to be set before the first twin is made and stay set until the last one is
// destroyed.
World* g = nullptr;

class ScriptedRead : public S::ReadTransaction {
public:
    explicit ScriptedRead(void* handle) : S::ReadTransaction(handle) { ++g->liveTransactions; }
    ~ScriptedRead() override { --g->liveTransactions; }
    // The script runs on the thread of the up-call and its status becomes the status of
    // handleRequests, so a script can complete requests, keep them or refuse the whole call.
    tagEnumStatusCode handleRequests() override {
        return g->script ? g->script(*this) : S::ReadTransaction::handleRequests();
    }
};

class NotingSession : public S::Session {
public:
    explicit NotingSession(void* handle) : S::Session(handle) {}
    // Notes the point before anything is released, since the default called at the end may let go
    // of what the point holds. An entry is the type number, a colon and the context: a Browse
    // point with context a gives "0:a". For other kinds the cast yields null and the context stays
    // empty, so a history point gives "1:" whatever it carries.
    void onDeleteContinuationPoint(tagEnumContinuationPointType type,
                                   ObjectPointer<S::ContinuationPoint> point) override {
        std::string context;
        S::BrowseContinuationPoint* browse = dynamic_cast<S::BrowseContinuationPoint*>(point.get());
        if (browse != nullptr) {
            Velquin::ByteString bytes = browse->getContextAsByteString();
            context.assign(reinterpret_cast<const char*>(bytes.getDataPointer()), bytes.getSize());
        }
        {
            // The inner block ends the lock before the default implementation is called, so
            // library code does not run while the test's mutex is held.
            std::lock_guard<std::mutex> guard(g->mutex);
            g->deleted.push_back(std::to_string(static_cast<unsigned int>(type)) + ":" + context);
        }
        // Skipping the default stands for an application that overrides the report and does no
        // clean-up of its own. The iterator test uses it to show that the release does not depend
        // on this call.
        if (!g->sessionKeepsIterators) S::Session::onDeleteContinuationPoint(type, point);
    }
};

class CountedIterator : public S::ReferenceIterator {
public:
    // Counting in the destructor makes the release of an iterator visible: the count rises when
    // the last hold on the twin goes, not when one of several holds is dropped.
    explicit CountedIterator(void* handle) : S::ReferenceIterator(handle) {}
    ~CountedIterator() override { ++g->iteratorsGone; }
};

class TestCreator : public Velquin::Creator {
public:
    // The library asks the Creator for the twin of a core object, so replacing these two factory
    // methods is enough to have calls and sessions arrive as the test's classes. The kinds not
    // overridden here keep the default twins.
    S::ReadTransaction* createServerReadTransaction(void* handle) override { return new ScriptedRead(handle); }
    S::Session* createServerSession(void* handle) override { return new NotingSession(handle); }
};

/* The library loaded with the test's Creator and its server table, responses
 * recorded, an application with its limits, and an activated session. */
class Transactions : public PelluxFixture::Loaded {
protected:
    // The order matters: the World and g come before load, because twins use g as soon as they are
    // made, and the response sink and the server table are in place before a test makes its first
    // transaction.
    void SetUp() override {
        m_world.reset(new World());
        g = m_world.get();
        load(&m_creator);
        ASSERT_NE(QxServerDataTransaction::m_TransactionSync, nullptr) << "made by the library's start";
        // The application is a process-wide instance. It is made here when none exists, and m_app
        // stays null otherwise, which is how TearDown knows whether the instance is its own to
        // remove.
        if (QxApplication::instance().isNull()) {
            m_app = new QxApplication();
            QxApplication::m_instance = m_app.get();
        }
        TestServiceApplication::install();  // the recording response sink
        ASSERT_EQ(globals_server_advise(), 0u);  // the object interface's table
        m_session = new QxServerSession();
        m_session->setSessionNumber(5);
        m_session->setActivated(true);
        // The counter of client ids is static and outlives the session, so its value is saved here
        // and put back in TearDown. Without that, the test that moves it close to the wrap would
        // change the ids of later tests.
        m_savedCounter = QxServerContinuationPoint::s_nextClientContinuationPoint;
    }
    // Takes things down from the calls outwards: open calls are answered while session and sink
    // still exist, then requests, points and the session are dropped, then the sink and the
    // application go. The library's own teardown follows, and g is cleared last because a twin
    // destroyed up to then still counts itself through it.
    void TearDown() override {
        // Completes every transaction the test made, including those already answered, so that a
        // test which leaves a call open does not leave it pending in the session.
        for (KwCmnPointer<QxServerDataTransaction>& made : m_made) made->complete_API(QxStatus(OpcUa_BadShutdown));
        m_made.clear();
        g->kept.clear();
        std::vector<KwCmnPointer<QxServerContinuationPoint>> left;
        m_session->removeAllContinuationPoints(left);
        left.clear();
        m_session = nullptr;
        TestServiceApplication::uninstall();
        QxServerContinuationPoint::s_nextClientContinuationPoint = m_savedCounter;
        if (m_app.get() != nullptr) {
            QxApplication::m_instance = nullptr;
            m_app = nullptr;
        }
        PelluxFixture::Loaded::TearDown();
        g = nullptr;
    }

    // Builds a Read call with count items and registers it with the session. Item i asks for
    // attribute 13, the Value, of node ns=1;i=1000+i, so the second item names i=1001. The fixed
    // arguments 250.0, 42, audit-7 and 0x3FF are read back by the accessor test. The default of 2
    // for timestamps asks for both.
    KwCmnPointer<QxServerReadTransaction> makeRead(unsigned int count, unsigned int timestamps = 2) {
        KwCmnPointer<QxServerReadTransaction> t(new QxServerReadTransaction(
            static_cast<tagEnumTimestampsToReturn>(timestamps), 250.0, m_session.get(), nullptr, &g_pendingCall, 42,
            "audit-7", 0x3FF, 0));
        m_session->onStartAsyncRequestProcessing(t.get());
        for (unsigned int i = 0; i < count; ++i) {
            QxServerReadRequest* request = new QxServerReadRequest(t.get());
            request->getValueIdHandle_API()->m_attributeId = 13;
            request->getValueIdHandle_API()->m_nodeId.setNumeric_API(1, 1000 + i);
            t->addRequest(request);
        }
        // A second reference besides the returned one, so the core transaction stays alive until
        // TearDown completes it even when the test's own handle goes out of scope.
        m_made.push_back(t.get());
        return t;
    }
    // Builds a Browse call with a single request on ns=0;i=85, the standard Objects folder. The
    // tests on continuation points need no references to be found; they need a request that a
    // point can be attached to.
    KwCmnPointer<QxServerBrowseTransaction> makeBrowse() {
        KwCmnPointer<QxServerBrowseTransaction> t(
            new QxServerBrowseTransaction(m_session.get(), nullptr, &g_pendingCall, 11, nullptr, 0, 0));
        ViewDescriptionStruct view;
        t->setTransactionParameters(view, 2);
        KwCmnPointer<QxServerBrowseRequest> r(new QxServerBrowseRequest(t.get()));
        BrowseDescriptionStruct d;
        d.m_nodeId.setNumeric_API(0, 85);
        r->setRequestDetails(&d);
        t->addRequest(r.get());
        m_session->onStartAsyncRequestProcessing(t.get());
        m_made.push_back(t.get());
        return t;
    }
    // The twin of a core object as class T, held.
    template <class T>
    static ObjectPointer<T> twin(ApiObject* core) {
        return PelluxFixture::TwinOf<T>(core);
    }
    static std::vector<ServerResponseRecord> records() { return TestServiceApplication::records(); }
    // Reduces a recorded Read response to its item status codes in item order, so that a whole
    // response can be compared with one vector.
    static std::vector<unsigned int> readResults(const ServerResponseRecord& record) {
        std::vector<unsigned int> out;
        for (const DataValueStruct& value : record.dataValues) out.push_back(value.m_statusCode);
        return out;
    }

    // Declared before the other members, so C++ destroys it after them.
    std::unique_ptr<World> m_world;
    // A member and not a local of SetUp, because load is given its address and the library calls
    // it for as long as the test makes twins.
    TestCreator m_creator;
    KwCmnPointer<QxApplication> m_app;
    KwCmnPointer<QxServerSession> m_session;
    std::vector<KwCmnPointer<QxServerDataTransaction>> m_made;
    unsigned int m_savedCounter = 0;
};

// ---------------------------------------------------------------- completion

/* A Read call of three items through the up-call, the application's
 * handleRequests scripted per case: what the up-call answers, what is sent
 * (responses, their item results) and, for the later steps, their answers. */
TEST_F(Transactions, CompletionTable) {
    // One row of the table. An empty handle selects the default handleRequests, an empty after
    // means there is no later step, and results is compared just when one response is expected.
    struct Case {
        const char* name;
        std::function<tagEnumStatusCode(S::ReadTransaction&)> handle;
        std::function<void()> after;  // run once handleRequests returned
        unsigned int answer;           // of the up-call
        size_t responses;
        std::vector<unsigned int> results;  // of the one response, when there is one
    };
    const std::vector<Case> cases = {
        {"every request completed inside: answered before handleRequests returns, on its thread",
         [](S::ReadTransaction& t) {
             // The response leaves inside the third complete call, not when handleRequests
             // returns. That is why the record is already there, with this thread's id, while the
             // script is still running.
             for (const ObjectPointer<S::ReadRequest>& r : t.getRequests()) EXPECT_EQ(sc(r->complete()), cGood);
             EXPECT_EQ(records().size(), 1u) << "sent by the last completion";
             if (!records().empty()) {
                 EXPECT_EQ(records()[0].threadId, NaltoUtil::Thread::getCurrentThreadId());
             }
             EXPECT_TRUE(t.isCancelled()) << "the response went";
             return st(cGood);
         },
         nullptr, cGood, 1, {cGood, cGood, cGood}},
        {"only the requests kept: the transaction twin goes, a later thread's completions answer",
         [](S::ReadTransaction& t) {
             // Copies the request handles and lets the transaction go. The requests alone have to
             // be enough to finish the call later.
             g->kept = t.getRequests();
             return st(cGood);
         },
         [] {
             // The loop's t and m_made still hold the core transaction at this point, so a count
             // of 0 shows that the twin can go before its core does.
             EXPECT_EQ(g->liveTransactions.load(), 0) << "the up-call held the transaction only while it ran";
             unsigned long worker = 0;
             // Joined at once, so worker and the records are read after the thread has ended. The
             // completions still run on a thread other than the one that made the up-call.
             std::thread([&worker] {
                 worker = NaltoUtil::Thread::getCurrentThreadId();
                 for (const ObjectPointer<S::ReadRequest>& r : g->kept) EXPECT_EQ(sc(r->complete()), cGood);
             }).join();
             // ASSERT inside a lambda leaves the lambda and not the test, so the loop's own checks
             // on the record count still run after a failure here.
             ASSERT_EQ(records().size(), 1u);
             EXPECT_EQ(records()[0].threadId, worker);
         },
         cGood, 1, {cGood, cGood, cGood}},
        {"a second completion of a request: BadNothingToDo, nothing more is sent",
         [](S::ReadTransaction& t) {
             std::vector<ObjectPointer<S::ReadRequest>> r = t.getRequests();
             EXPECT_EQ(sc(r[0]->complete()), cGood);
             EXPECT_EQ(sc(r[0]->complete()), static_cast<unsigned int>(OpcUa_BadNothingToDo));
             EXPECT_EQ(sc(r[1]->complete()), cGood);
             // Two of three requests are done and one was completed twice. Were completions merely
             // counted, three calls would have sent the response by now; the repeated one must not
             // count.
             EXPECT_EQ(records().size(), 0u);
             EXPECT_EQ(sc(r[2]->complete()), cGood);
             EXPECT_EQ(sc(r[2]->complete()), static_cast<unsigned int>(OpcUa_BadNothingToDo));
             return st(cGood);
         },
         nullptr, cGood, 1, {cGood, cGood, cGood}},
        {"states only move forward; Completed completes",
         [](S::ReadTransaction& t) {
             // Request 0 goes from 1 to 2, is refused the way back to 1 and stays at 2. All three
             // are then set to 3: request 0 from 2, the others straight from 1, so a state may be
             // skipped. No complete call is made, yet one response with three Good items follows,
             // so reaching 3 is itself the completion.
             std::vector<ObjectPointer<S::ReadRequest>> r = t.getRequests();
             EXPECT_EQ(static_cast<unsigned int>(r[0]->getRequestState()), 1u);
             EXPECT_EQ(sc(r[0]->setRequestState(static_cast<tagEnumRequestState>(2))), cGood);
             EXPECT_EQ(sc(r[0]->setRequestState(static_cast<tagEnumRequestState>(1))),
                       static_cast<unsigned int>(OpcUa_BadInvalidState));
             EXPECT_EQ(static_cast<unsigned int>(r[0]->getRequestState()), 2u);
             for (const ObjectPointer<S::ReadRequest>& each : r)
                 EXPECT_EQ(sc(each->setRequestState(static_cast<tagEnumRequestState>(3))), cGood);
             EXPECT_EQ(static_cast<unsigned int>(r[2]->getRequestState()), 3u);
             return st(cGood);
         },
         nullptr, cGood, 1, {cGood, cGood, cGood}},
        {"complete(BadTimeout) keeps the Good of a request done; again: Good, nothing sent",
         [](S::ReadTransaction& t) {
             // Request 1 is finished first with Good. Completing the transaction then fills the
             // two open items, which gives BadTimeout, Good, BadTimeout. The repeat answers Good
             // and sends nothing, while a single request completed afterwards is told
             // BadNothingToDo.
             std::vector<ObjectPointer<S::ReadRequest>> r = t.getRequests();
             EXPECT_EQ(sc(r[1]->complete()), cGood);
             EXPECT_EQ(sc(t.complete(st(OpcUa_BadTimeout))), cGood);
             EXPECT_EQ(sc(t.complete(st(OpcUa_BadTimeout))), cGood);
             EXPECT_EQ(sc(r[0]->complete()), static_cast<unsigned int>(OpcUa_BadNothingToDo));
             return st(cGood);
         },
         nullptr, cGood, 1, {OpcUa_BadTimeout, cGood, OpcUa_BadTimeout}},
        {"a bad handleRequests is the call's answer and nothing is sent",
         [](S::ReadTransaction&) { return st(OpcUa_BadViewIdUnknown); }, nullptr, OpcUa_BadViewIdUnknown, 0, {}},
        {"the default answers items naming no node with BadNodeIdUnknown", nullptr, nullptr, cGood, 1,
         {OpcUa_BadNodeIdUnknown, OpcUa_BadNodeIdUnknown, OpcUa_BadNodeIdUnknown}},
    };
    // All cases share one session. Each starts with an empty record list and no kept requests, so
    // the counts below belong to that case alone.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestServiceApplication::reset();
        g->kept.clear();
        g->script = c.handle;
        KwCmnPointer<QxServerReadTransaction> t = makeRead(3);
        // The up-call takes the core object by its ApiObject base, as the stack adapter passes it.
        // Its answer is separate from the item results: items may be bad while the call itself is
        // Good.
        EXPECT_EQ(_QxSReadTransactionHandleRequests(static_cast<ApiObject*>(t.get())), c.answer);
        if (c.after) c.after();
        ASSERT_EQ(records().size(), c.responses);
        if (c.responses == 1) {
            EXPECT_EQ(readResults(records()[0]), c.results);
        }
        // Releases what the script kept before the next transaction is made, so that requests of
        // one case do not live on into the next, where live twins are counted.
        g->kept.clear();
    }
    g->script = nullptr;
}

// The header, the session and the diagnostics of a transaction as the application sees them.
TEST_F(Transactions, TheTransactionShowsItsCallAndKeepsWhatItFetched) {
    // The twin is taken straight from the core object and no up-call runs, so the accessors are
    // checked on a call that is still open.
    KwCmnPointer<QxServerReadTransaction> core = makeRead(2);
    ObjectPointer<S::ReadTransaction> t = twin<S::ReadTransaction>(core.get());
    ASSERT_NE(t.get(), nullptr);
    EXPECT_EQ(t->getClientRequestHandle(), 42u);
    EXPECT_EQ(t->getAuditEntryId(), "audit-7");
    EXPECT_EQ(t->getDiagnosticsToReturn(), 0x3FFu);
    EXPECT_DOUBLE_EQ(t->getMaxAge(), 250.0);
    EXPECT_EQ(static_cast<unsigned int>(t->getTimestampToReturn()), 2u);
    ObjectPointer<S::Session> session = t->getSession();
    ASSERT_NE(session.get(), nullptr);
    EXPECT_NE(dynamic_cast<NotingSession*>(session.get()), nullptr) << "made by the installed Creator";
    EXPECT_EQ(t->getSession().get(), session.get()) << "kept";
    std::vector<ObjectPointer<S::ReadRequest>> first = t->getRequests();
    ASSERT_EQ(first.size(), 2u);
    // The same request object has to come back from a second call. An application may store
    // something in a request or compare handles, and new twins for each call would break both.
    EXPECT_EQ(t->getRequests()[1].get(), first[1].get()) << "kept, in item order";
    ASSERT_NE(first[1]->getValueId(), nullptr);
    EXPECT_EQ(first[1]->getValueId()->getNodeId()->toString(), "ns=1;i=1001");
    // The string table just set is the one read back.
    ObjectPointer<Velquin::StringTable> table = Velquin::StringTable::create();
    EXPECT_EQ(sc(t->setStringTable(table)), cGood);
    EXPECT_EQ(t->getStringTable().get(), table.get());
    EXPECT_EQ(sc(t->setStringTable(ObjectPointer<Velquin::StringTable>())), static_cast<unsigned int>(OpcUa_BadInvalidArgument));
    EXPECT_EQ(sc(t->setServiceDiagnostics(nullptr)), static_cast<unsigned int>(OpcUa_BadInvalidArgument));
    Velquin::DiagnosticInfo info;
    info.setInnerStatusCode(st(OpcUa_BadTimeout));
    EXPECT_EQ(sc(t->setServiceDiagnostics(info)), cGood);
    ASSERT_NE(t->getServiceDiagnostics(), nullptr);
    EXPECT_EQ(sc(t->getServiceDiagnostics()->getInnerStatusCode()), static_cast<unsigned int>(OpcUa_BadTimeout));
    // Stamping: a null value is refused; Server on DisplayName gives a server timestamp and no source one.
    EXPECT_EQ(sc(t->updateTimeStamps(nullptr, static_cast<tagEnumAttributeId>(13))),
              static_cast<unsigned int>(OpcUa_BadInvalidArgument));
    // A request of no transaction answers its completion with BadNothingToDo.
    ObjectPointer<S::ReadRequest> lone(new S::ReadRequest());
    EXPECT_EQ(sc(lone->complete()), static_cast<unsigned int>(OpcUa_BadNothingToDo));
    EXPECT_TRUE(lone->isCancelled());
    EXPECT_EQ(sc(lone->setDataValue(nullptr)), static_cast<unsigned int>(OpcUa_BadInvalidArgument));
    // A members-only transaction has no call behind it.
    S::ReadTransaction* empty = new S::ReadTransaction(true);
    // Takes over the object so that it is released at the end of the test. The raw pointer stays
    // usable as long as holder lives.
    ObjectPointer<S::ReadTransaction> holder(empty);
    EXPECT_TRUE(empty->getRequests().empty());
    EXPECT_EQ(empty->getSession().get(), nullptr);
    EXPECT_EQ(empty->getServiceDiagnostics(), nullptr);
    EXPECT_TRUE(empty->isCancelled());
}

/* updateTimeStamps on a value that carries both timestamps and their
 * picoseconds, or none: what each TimestampsToReturn keeps, sets to now and
 * clears, the source timestamp only for the Value attribute. */
TEST_F(Transactions, UpdateTimeStampsTable) {
    // The two booleans at the end say whether each timestamp is present after the call. The checks
    // that it was kept or newly set follow from stamped.
    struct Case {
        unsigned int timestamps;
        unsigned int attribute;
        bool stamped;       // the value came with both timestamps
        bool source, server;  // a timestamp is there afterwards
    };
    const Case cases[] = {
        {1, 4, false, false, true},   // Server on DisplayName: now as server time, no source time
        {0, 13, false, true, false},  // Source on Value
        {0, 4, true, false, false},   // Source on DisplayName: the source time goes too
        {2, 13, false, true, true},   // Both on Value, set to now
        {2, 13, true, true, true},    // Both on Value, kept
        {3, 13, true, false, false},  // Neither
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.timestamps) + "/" + std::to_string(c.attribute) + (c.stamped ? " stamped" : ""));
        KwCmnPointer<QxServerReadTransaction> core = makeRead(1, c.timestamps);
        ObjectPointer<S::ReadTransaction> t = twin<S::ReadTransaction>(core.get());
        Velquin::DataValue value;
        Velquin::DateTime earlier;
        // The high half counts units of 2^32 times 100 ns since 1601. 0x01000000 of them is 2^56
        // times 100 ns, about 228 years, so the value lies around 1829 and a current clock gives a
        // greater high half. The low half of 5 is the mark by which a kept timestamp is
        // recognised.
        earlier.setHighDateTime(0x01000000u);
        earlier.setLowDateTime(5u);
        if (c.stamped) {
            value.setSourceTimestamp(earlier);
            value.setServerTimestamp(earlier);
            // Different from zero, so that the checks below can tell cleared picoseconds from ones
            // that were not there to begin with.
            value.setSourcePicoseconds(7);
            value.setServerPicoseconds(9);
        }
        EXPECT_EQ(sc(t->updateTimeStamps(&value, static_cast<tagEnumAttributeId>(c.attribute))), cGood);
        EXPECT_EQ(!value.getSourceTimestamp()->isNull(), c.source);
        EXPECT_EQ(!value.getServerTimestamp()->isNull(), c.server);
        // Picoseconds refine a timestamp and mean nothing without it, so they have to be zero
        // whenever the timestamp is absent, whether it was removed or not set at all.
        if (!c.source) {
            EXPECT_EQ(value.getSourcePicoseconds(), 0u);
        }
        if (!c.server) {
            EXPECT_EQ(value.getServerPicoseconds(), 0u);
        }
        if (c.stamped && c.server) {
            EXPECT_EQ(value.getServerTimestamp()->getLowDateTime(), 5u) << "kept";
        }
        if (!c.stamped && c.server) {
            EXPECT_GT(value.getServerTimestamp()->getHighDateTime(), 0x01000000u) << "now";
        }
    }
}

// A Write item as the application sees and answers it.
TEST_F(Transactions, AWriteRequestShowsItsValueAndTakesItsResult) {
    KwCmnPointer<QxServerWriteTransaction> core(
        new QxServerWriteTransaction(m_session.get(), nullptr, &g_pendingCall, 43, nullptr, 0, 0));
    m_session->onStartAsyncRequestProcessing(core.get());
    // The transaction is the one that keeps each new request; no handle to it is held here. The
    // items are left as constructed and so name no node.
    for (int i = 0; i < 2; ++i) core->addRequest(new QxServerWriteRequest(core.get()));
    m_made.push_back(core.get());
    ObjectPointer<S::WriteTransaction> t = twin<S::WriteTransaction>(core.get());
    std::vector<ObjectPointer<S::WriteRequest>> requests = t->getRequests();
    ASSERT_EQ(requests.size(), 2u);
    ASSERT_NE(requests[0]->getWriteValue(), nullptr);
    EXPECT_EQ(sc(requests[0]->getStatusCode()), cGood);
    EXPECT_EQ(requests[0]->getNode().get(), nullptr) << "the item names no node";
    // Setting a status records the item's result but does not complete the item. The response goes
    // out after both complete calls further down, and by then complete() must not have replaced
    // BadNotWritable with Good.
    EXPECT_EQ(sc(requests[0]->setStatusCode(st(OpcUa_BadNotWritable))), cGood);
    EXPECT_EQ(sc(requests[0]->getStatusCode()), static_cast<unsigned int>(OpcUa_BadNotWritable));
    Velquin::DiagnosticInfo info;
    info.setAdditionalInfo("why");
    // Diagnostics are independent of the result: item 1 carries additional info and is still sent
    // as Good.
    EXPECT_EQ(sc(requests[1]->setDiagnosticInfo(info)), cGood);
    ASSERT_NE(requests[1]->getDiagnosticInfo(), nullptr);
    EXPECT_EQ(requests[1]->getDiagnosticInfo()->getAdditionalInfo(), "why");
    EXPECT_EQ(sc(requests[1]->setDiagnosticInfo(nullptr)), static_cast<unsigned int>(OpcUa_BadInvalidArgument));
    for (const ObjectPointer<S::WriteRequest>& r : requests) EXPECT_EQ(sc(r->complete()), cGood);
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(records()[0].statusCodes,
              (std::vector<tagEnumStatusCode>{st(OpcUa_BadNotWritable), st(cGood)}));
}

/* Requests completed from several threads at once, each thread first asking
 * the transaction for its requests and session (the caches filled by
 * whichever thread comes first): every call answered once with all items. */
TEST_F(Transactions, ThreadsCompleteTheRequestsOfKeptTransactions) {
    // Twelve calls of four items are served by four threads, one for each item position. That
    // makes 48 completions with no request completed twice, and whichever thread comes last to a
    // call sends its response.
    constexpr unsigned int cCalls = 12;
    constexpr unsigned int cItems = 4;
    std::vector<ObjectPointer<S::ReadTransaction>> kept;
    for (unsigned int i = 0; i < cCalls; ++i) {
        KwCmnPointer<QxServerReadTransaction> core = makeRead(cItems);
        // Holds the twin for the whole test, so that all threads meet in the same object and its
        // cached requests and session.
        kept.push_back(twin<S::ReadTransaction>(core.get()));
        ASSERT_NE(kept.back().get(), nullptr);
    }
    std::atomic<int> wrongAnswers{0};
    std::vector<std::thread> threads;
    for (unsigned int item = 0; item < cItems; ++item) {
        // item is copied because the loop changes it while threads already run. The rest is taken
        // by reference, which holds since the threads are joined before kept and wrongAnswers go
        // out of scope.
        threads.emplace_back([&, item] {
            for (const ObjectPointer<S::ReadTransaction>& t : kept) {
                std::vector<ObjectPointer<S::ReadRequest>> requests = t->getRequests();
                // A short list or a missing session is counted and the item skipped, which also
                // keeps the index below in range. The call would then lack a completion and the
                // response count would show it as well.
                if (requests.size() != cItems || t->getSession().get() == nullptr) {
                    ++wrongAnswers;
                    continue;
                }
                if (sc(requests[item]->complete()) != cGood) ++wrongAnswers;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrongAnswers.load(), 0);
    const std::vector<ServerResponseRecord> sent = records();
    // One response for each of the twelve calls: fewer would mean a lost completion, more would
    // mean that two threads both took themselves for the last one.
    ASSERT_EQ(sent.size(), cCalls);
    for (const ServerResponseRecord& record : sent)
        EXPECT_EQ(readResults(record), std::vector<unsigned int>(cItems, cGood));
}

/* A request the application keeps and never completes: closing its session
 * answers the call (BadSessionClosed), and a completion after that sends
 * nothing more. */
TEST_F(Transactions, ClosingTheSessionAnswersARequestLeftOpen) {
    g->script = [](S::ReadTransaction& t) {
        g->kept = t.getRequests();
        return st(cGood);
    };
    KwCmnPointer<QxServerReadTransaction> core = makeRead(1);
    // Good here means that the application accepted the call. With its one request kept open,
    // nothing has been sent yet.
    ASSERT_EQ(_QxSReadTransactionHandleRequests(static_cast<ApiObject*>(core.get())), cGood);
    ASSERT_EQ(g->kept.size(), 1u);
    EXPECT_FALSE(g->kept[0]->isCancelled());
    EXPECT_EQ(records().size(), 0u);
    // Closing must not wait for the application. The call is answered as a cancel record with the
    // session's status instead of an ordinary Read response, and the kept request learns of it
    // through isCancelled.
    m_session->close(nullptr);
    std::vector<ServerResponseRecord> sent = records();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, ServerResponseRecord::Cancel);
    EXPECT_EQ(sc(sent[0].status), static_cast<unsigned int>(OpcUa_BadSessionClosed));
    EXPECT_TRUE(g->kept[0]->isCancelled());
    // The request object is still valid after the close because g->kept holds it. What counts is
    // the number of records, which must stay at one.
    g->kept[0]->complete();
    EXPECT_EQ(records().size(), 1u);
    g->script = nullptr;
}

// ---------------------------------------------------------------- continuation points

/* With room for two Browse points: a third drops the oldest one the client
 * was handed, which the session's twin hears of; with both still in use
 * there is no room. */
TEST_F(Transactions, APointDroppedForRoomReachesTheSession) {
    ASSERT_EQ(sc(QxApplication::instance()->setMaxBrowseContinuationPoints_API(2)), cGood);
    // Files one Browse point on a request of its own and returns the status of the filing. The
    // context serves as the point's name in g->deleted. With handOut the request is completed, so
    // the client gets the id and the point is idle; without it the point stays in use by an open
    // call and may not be dropped.
    auto attach = [&](const char* context, bool handOut) {
        KwCmnPointer<QxServerBrowseTransaction> core = makeBrowse();
        ObjectPointer<S::BrowseTransaction> t = twin<S::BrowseTransaction>(core.get());
        ObjectPointer<S::BrowseRequest> request = t->getRequests().at(0);
        ObjectPointer<S::BrowseContinuationPoint> point;
        EXPECT_EQ(sc(request->createContinuationPoint(point)), cGood);
        EXPECT_NE(point.get(), nullptr);
        // EXPECT does not leave the function, and ASSERT cannot be used in a lambda that returns a
        // value, so a missing point has to be caught here before it is dereferenced.
        if (point.get() == nullptr) return st(OpcUa_BadInternalError);
        EXPECT_EQ(static_cast<unsigned int>(point->getType()), 0u);
        EXPECT_EQ(sc(point->setContextFromByteString(Velquin::ByteString(context))), cGood);
        // Room is sought when the point is attached, not when it is created: for e the creation
        // above still succeeds and this call is the one that fails.
        const tagEnumStatusCode status = request->setContinuationPoint(point);
        if (status == cGood) {
            EXPECT_TRUE(request->hasContinuationPoint());
        }
        if (handOut) {
            EXPECT_EQ(sc(request->complete()), cGood);
        }
        return status;
    };
    // With a limit of 2, a and b fill the table and both are idle. c pushes out a, the older one,
    // leaving b and c; d pushes out b, leaving c and d. Both of those belong to open calls, so e
    // finds nothing to drop and is refused without a further report.
    EXPECT_EQ(sc(attach("a", true)), cGood);
    EXPECT_EQ(sc(attach("b", true)), cGood);
    EXPECT_EQ(sc(attach("c", false)), cGood);
    EXPECT_EQ(g->deleted, (std::vector<std::string>{"0:a"}));
    EXPECT_EQ(sc(attach("d", false)), cGood);
    EXPECT_EQ(g->deleted, (std::vector<std::string>{"0:a", "0:b"}));
    EXPECT_EQ(sc(attach("e", false)), static_cast<unsigned int>(OpcUa_BadNoContinuationPoints));
    EXPECT_EQ(g->deleted.size(), 2u);
}

/* The 4 bytes the client was handed name the point once: a BrowseNext with
 * them holds the point (its context as filed), a second one with the same
 * bytes is refused before the application sees it. */
TEST_F(Transactions, AHandedOutIdServesOneContinuationCall) {
    ASSERT_EQ(sc(QxApplication::instance()->setMaxBrowseContinuationPoints_API(4)), cGood);
    KwCmnPointer<QxServerBrowseTransaction> core = makeBrowse();
    ObjectPointer<S::BrowseRequest> request = twin<S::BrowseTransaction>(core.get())->getRequests().at(0);
    {
        ObjectPointer<S::BrowseContinuationPoint> point;
        ASSERT_EQ(sc(request->createContinuationPoint(point)), cGood);
        ASSERT_EQ(sc(point->setContextFromByteString(Velquin::ByteString("resume"))), cGood);
        ASSERT_EQ(sc(request->setContinuationPoint(point)), cGood);
    }
    ASSERT_EQ(sc(request->complete()), cGood);
    ASSERT_EQ(records().size(), 1u);
    // Copied out, because records() returns its list by value and the bytes would go with that
    // temporary at the end of the statement.
    const ByteStringStruct handed = records()[0].browseResults.at(0).m_continuationPoint;
    ASSERT_EQ(handed.getLength(), 4u);
    // Makes a BrowseNext call with the bytes the client was given. The core transaction stays in
    // m_made, so returning just the request twin is enough to work with it afterwards.
    auto browseNext = [&]() {
        KwCmnPointer<QxServerBrowseNextTransaction> t(
            new QxServerBrowseNextTransaction(m_session.get(), nullptr, &g_pendingCall, 12, nullptr, 0, 0));
        KwCmnPointer<QxServerBrowseNextRequest> r(new QxServerBrowseNextRequest(t.get()));
        OpcUa_ByteString bytes;
        bytes.Length = static_cast<OpcUa_Int32>(handed.getLength());
        // The stack's structure has a non-const data pointer, hence the cast. It borrows the
        // memory of handed, which outlives each call of the lambda.
        bytes.Data = const_cast<unsigned char*>(handed.getData());
        // The lookup of the point happens while the details are set, and its status is stored as
        // the request's own. This is how an unknown id becomes the item's result: Good for the
        // first call, BadContinuationPointInvalid for the second.
        r->setStatusCode_API(r->setRequestDetails(&bytes));
        t->addRequest(r.get());
        m_session->onStartAsyncRequestProcessing(t.get());
        m_made.push_back(t.get());
        return twin<S::BrowseNextTransaction>(t.get())->getRequests().at(0);
    };
    ObjectPointer<S::BrowseNextRequest> first = browseNext();
    EXPECT_EQ(sc(first->getStatusCode()), cGood);
    ObjectPointer<S::BrowseContinuationPoint> held;
    ASSERT_EQ(sc(first->getContinuationPoint(held)), cGood);
    Velquin::ByteString context = held->getContextAsByteString();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(context.getDataPointer()), context.getSize()), "resume");
    // The first BrowseNext has not been completed yet. The id is therefore used up as soon as a
    // call takes the point, and two calls cannot work on one point at the same time.
    ObjectPointer<S::BrowseNextRequest> second = browseNext();
    EXPECT_EQ(sc(second->getStatusCode()), static_cast<unsigned int>(OpcUa_BadContinuationPointInvalid));
    ObjectPointer<S::BrowseContinuationPoint> none;
    EXPECT_EQ(sc(second->getContinuationPoint(none)), static_cast<unsigned int>(OpcUa_BadContinuationPointInvalid));
    EXPECT_EQ(none.get(), nullptr);
    // Ends the browse from the application's side while the first call holds the point. The report
    // still carries the context, so an application can find what it stored under it.
    EXPECT_EQ(sc(first->deleteContinuationPoint()), cGood);
    EXPECT_EQ(g->deleted, (std::vector<std::string>{"0:resume"}));
}

// Ids come from one counter that skips 0 when it wraps.
TEST_F(Transactions, ClientIdsWrapToOne) {
    // The counter is advanced before its value is used: from 0xFFFFFFFE the first point gets
    // 0xFFFFFFFF. The next step would give 0, so the second point gets 1.
    QxServerContinuationPoint::s_nextClientContinuationPoint = 0xFFFFFFFEu;
    KwCmnPointer<QxServerBrowseTransaction> core = makeBrowse();
    ObjectPointer<S::BrowseRequest> request = twin<S::BrowseTransaction>(core.get())->getRequests().at(0);
    std::vector<unsigned int> ids;
    for (int i = 0; i < 2; ++i) {
        ObjectPointer<S::BrowseContinuationPoint> point;
        // The id is drawn at creation, so the points need not be attached. Since none is attached,
        // the same request can be asked for a second one.
        ASSERT_EQ(sc(request->createContinuationPoint(point)), cGood);
        // The core handle is an untyped pointer to the ApiObject part of the core point. It has to
        // be cast back to that type first and then down to the point, as a direct cast from void*
        // would skip any address adjustment between the two.
        ids.push_back(static_cast<QxServerContinuationPoint*>(static_cast<ApiObject*>(point->getCoreHandle()))
                          ->getClientContinuationPoint());
    }
    EXPECT_EQ(ids, (std::vector<unsigned int>{0xFFFFFFFFu, 1u}));
}

/* The Browse point's iterator lives in its typed member: when the point
 * leaves the session the iterator is released once, also when the
 * application's override does not call the default, and a raw context of 8
 * bytes (here the byte string form of 4 bytes, or bytes that look like an
 * address) is never taken for an object. */
TEST_F(Transactions, ABrowsePointReleasesOnlyItsTypedIteratorOnce) {
    ASSERT_EQ(sc(QxApplication::instance()->setMaxBrowseContinuationPoints_API(10)), cGood);
    // Each row pairs an iterator or none with a context of exactly 8 bytes, the size at which a
    // raw context could be mistaken for a pointer on a 64-bit build.
    struct Case {
        const char* name;
        bool withIterator;
        bool overrideKeeps;
        int rawForm;  // 0: byte string of 4 bytes (8 stored); 1: 8 raw bytes that hold an object's address
    };
    const Case cases[] = {
        {"default, iterator and a 4-byte string context", true, false, 0},
        {"override that keeps everything, iterator and an address in the context", true, true, 1},
        {"default, no iterator, an address in the context", false, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g->iteratorsGone = 0;
        g->sessionKeepsIterators = c.overrideKeeps;
        // An object whose address sits in the context: a release through it would end it early.
        ObjectPointer<S::ReadRequest> bystander(new S::ReadRequest(true));
        KwCmnPointer<QxServerBrowseTransaction> core = makeBrowse();
        ObjectPointer<S::BrowseRequest> request = twin<S::BrowseTransaction>(core.get())->getRequests().at(0);
        {
            ObjectPointer<S::BrowseContinuationPoint> point;
            ASSERT_EQ(sc(request->createContinuationPoint(point)), cGood);
            if (c.rawForm == 0) {
                // Stored with a length of 4 bytes in front, the four characters take up 4 + 4 = 8
                // bytes, which is what getContext returns below.
                ASSERT_EQ(sc(point->setContextFromByteString(Velquin::ByteString("abcd"))), cGood);
            } else {
                // The context receives a copy of the pointer's value, not of the object, and no
                // reference is taken for it. The 8 bytes expected below assume 64-bit pointers.
                S::ReadRequest* address = bystander.get();
                ASSERT_EQ(sc(point->setContext(&address, sizeof(address))), cGood);
            }
            void* raw = nullptr;
            EXPECT_EQ(point->getContext(&raw), 8u);
            if (c.withIterator) {
                // The core iterator starts with a reference owned by this block, which is given
                // back once the twin has been built on it. From then on the point's typed member
                // is what keeps the twin alive.
                void* iteratorCore = QxSReferenceIterator_Internal_Construct(nullptr, true);
                ASSERT_NE(iteratorCore, nullptr);
                point->setReferenceIterator(ObjectPointer<S::ReferenceIterator>(new CountedIterator(iteratorCore)));
                QxBRelease(iteratorCore);
            }
            ASSERT_EQ(sc(request->setContinuationPoint(point)), cGood);
        }
        // Only the point's own hold keeps its twin (and the iterator) now.
        EXPECT_EQ(g->iteratorsGone.load(), 0);
        // The deletion takes the point out of its session and reports it to NotingSession. The
        // iterator count has to be 1 afterwards whether or not the override passes the report on,
        // and 0 when the point had no iterator.
        ASSERT_EQ(sc(request->deleteContinuationPoint()), cGood);
        EXPECT_EQ(g->iteratorsGone.load(), c.withIterator ? 1 : 0);
        // addRef returns the new count: one for the bystander handle plus this one makes 2. A
        // release through the context would have left fewer. The release on the next line restores
        // the count.
        EXPECT_EQ(bystander->addRef(), 2) << "the object named by the context was not released";
        bystander->release();
        // Once deleted, the request no longer has a point, so a repeated deletion is refused and
        // cannot release anything a second time.
        EXPECT_EQ(sc(request->deleteContinuationPoint()), static_cast<unsigned int>(OpcUa_BadContinuationPointInvalid));
    }
    g->sessionKeepsIterators = false;
}

// Follows one history point through its life: empty when created, then with a timestamp context,
// then with a byte string that replaces it, then attached and deleted. The type is 1 here, where
// Browse points have 0.
TEST_F(Transactions, HistoryPointsKeepTheirContextForms) {
    KwCmnPointer<QxServerHistoryReadRawTransaction> core(new QxServerHistoryReadRawTransaction(
        static_cast<tagEnumTimestampsToReturn>(2), false, m_session.get(), nullptr, &g_pendingCall, 13, nullptr, 0, 0));
    m_made.push_back(core.get());
    core->addRequest(new QxServerHistoryReadRawRequest(core.get()));
    m_session->onStartAsyncRequestProcessing(core.get());
    ObjectPointer<S::HistoryReadRawRequest> request =
        twin<S::HistoryReadRawTransaction>(core.get())->getRequests().at(0);
    ObjectPointer<S::HistoryReadRawContinuationPoint> point;
    ASSERT_EQ(sc(request->createContinuationPoint(point)), cGood);
    ObjectPointer<S::HistoryReadRawContinuationPoint> second;
    EXPECT_EQ(static_cast<unsigned int>(point->getType()), 1u);
    void* raw = reinterpret_cast<void*>(1);
    EXPECT_EQ(point->getContext(&raw), 0u) << "a fresh point has no context";
    Velquin::DateTime when;
    when.setHighDateTime(0x01D00000u);
    when.setLowDateTime(0x12345678u);
    EXPECT_EQ(sc(point->setContextFromTimestamp(when)), cGood);
    EXPECT_EQ(point->getContextAsTimestamp().getLowDateTime(), 0x12345678u);
    EXPECT_EQ(sc(point->setContextFromTimestamp(nullptr)), static_cast<unsigned int>(OpcUa_BadInvalidArgument));
    // Replaces the timestamp set before. The length of 4 bytes and the 3 characters make 7 stored
    // bytes, while a timestamp takes 8, so reading it as one gives a null value and not a partial
    // one.
    EXPECT_EQ(sc(point->setContextFromByteString(Velquin::ByteString("abc"))), cGood);
    EXPECT_TRUE(point->getContextAsTimestamp().isNull()) << "7 bytes are no timestamp";
    Velquin::ByteString back = point->getContextAsByteString();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.getDataPointer()), back.getSize()), "abc");
    ASSERT_EQ(sc(request->setContinuationPoint(point)), cGood);
    EXPECT_TRUE(request->hasContinuationPoint());
    ObjectPointer<S::HistoryReadRawContinuationPoint> attached;
    EXPECT_EQ(sc(request->getContinuationPoint(attached)), cGood);
    EXPECT_EQ(attached.get(), point.get());
    // A request carries one point at a time. While one is attached, a further creation is refused
    // and the caller's handle is left empty.
    EXPECT_EQ(sc(request->createContinuationPoint(second)), static_cast<unsigned int>(OpcUa_BadInvalidState));
    EXPECT_EQ(second.get(), nullptr) << "set only when the status is not bad";
    EXPECT_EQ(sc(request->deleteContinuationPoint()), cGood);
    // The entry has no context after the colon although the point holds abc, because NotingSession
    // reads the context of Browse points alone.
    EXPECT_EQ(g->deleted, (std::vector<std::string>{"1:"}));
}

// ---------------------------------------------------------------- session

TEST_F(Transactions, TheSessionTimeoutIsRevisedOnlyInItsWindow) {
    ObjectPointer<S::Session> session = twin<S::Session>(m_session.get());
    ASSERT_NE(session.get(), nullptr);
    struct Case {
        double asked;
        double revised;
    };
    const Case cases[] = {{1500.2, 1501.0}, {-5.0, 0.0}, {3e9, 2147418112.0}, {2147418111.2, 2147418112.0}};
    // The application may change the timeout while revision is enabled. Outside that window
    // setTimeout answers BadInvalidState.
    m_session->enableRevisionOfParameters(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        EXPECT_EQ(sc(session->setTimeout(c.asked)), cGood);
        EXPECT_DOUBLE_EQ(session->getTimeout(), c.revised);
    }
    m_session->enableRevisionOfParameters(false);
    EXPECT_EQ(sc(session->setTimeout(1000.0)), static_cast<unsigned int>(OpcUa_BadInvalidState));
    // The refused call must leave the timeout as it was, which is the value revised in the last
    // row. A row added at the end of the table changes what is expected here.
    EXPECT_DOUBLE_EQ(session->getTimeout(), 2147418112.0);
}

TEST_F(Transactions, TheClientIpAddressIsThePeerInfosAddressPart) {
    ObjectPointer<S::Session> session = twin<S::Session>(m_session.get());
    const std::pair<const char*, const char*> cases[] = {
        {"opc.tcp://127.0.0.1:4840", "127.0.0.1"},
        {"opc.tcp://[::1]:4840", "[::1]"},
        {"opc.tcp://::ffff:127.0.0.1:4840", "127.0.0.1"},  // an IPv4 client of a dual-stack listener
        {"opc.tcp://::FFFF:10.1.2.3:4840", "10.1.2.3"},
        {"opc.tcp://::ffff:1:4840", "::ffff:1"},  // no dotted part: left as it is
        {"", ""},
        {"opc.tcp://127.0.0.1", ""},  // no port
        {"127.0.0.1:4840", ""},       // the address first
        {"opc.tcp://:1", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        m_session->setClientPeerInfo(c.first);
        // The peer info itself is returned unchanged for each row, including those from which no
        // address can be taken.
        EXPECT_EQ(session->getClientPeerInfo(), c.first);
        EXPECT_EQ(session->getClientIpAddress(), c.second);
    }
    // A handle without a core session answers the defaults.
    ObjectPointer<S::Session> bare(new S::Session(true));
    EXPECT_EQ(bare->getClientIpAddress(), "");
    EXPECT_EQ(bare->getId().toString(), Velquin::NodeId().toString());
    EXPECT_DOUBLE_EQ(bare->getTimeout(), 0.0);
    // Starts with an entry so that the check below means something: the list has to be emptied
    // even though the call fails, and a caller does not go on with old locales.
    std::vector<std::string> locales{"x"};
    EXPECT_NE(sc(bare->getPreferredLocales(&locales)), cGood);
    EXPECT_TRUE(locales.empty());
    EXPECT_TRUE(bare->getSubscriptions().empty());
}

}  // namespace

}  // namespace transactions_test
