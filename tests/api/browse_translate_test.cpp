/* The default Browse, BrowseNext and TranslateBrowsePathsToNodeIds handling
 * of the object interface over a small address space of a server whose
 * responses are recorded: calls made as the stack adapter makes them and
 * started through the server table, so that a bad answer of handleRequests
 * becomes a fault and a BrowseNext that releases its points is answered by
 * the library alone. */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/application.h"
#include "api/creator.h"
#include "api/server/addressspaceroot.h"
#include "api/server/method.h"
#include "api/server/nodeclasses.h"
#include "api/server/session.h"
#include "api/server/transactions.h"
#include "api/server/variable.h"
#include "api/serverupcalls.h"
#include "api/pellux.h"
#include "api/statics.h"
#include "capi/QxApiObjectRegistry.h"
#include "core/application/qxapplication.h"
#include "core/server/qxserverbrowsetransaction.h"
#include "core/server/qxservercontinuationpoint.h"
#include "core/server/qxserversession.h"
#include "core/server/qxservertranslatebrowsepathstransaction.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"
#include "tests/api/pellux_fixture.h"
#include "tests/utils/test_service_application.h"

namespace browse_translate_test {

namespace {

using Velquin::NodeId;
using Velquin::ObjectPointer;
using Velquin::QualifiedName;
namespace S = Velquin::Server;

constexpr unsigned int cGood = OpcUa_Good;
int g_pendingCall;  // its address stands for the stack's handle of a pending call

unsigned int sc(tagEnumStatusCode status) { return static_cast<unsigned int>(status); }

/* The library's allocator: malloc, except that while armed it refuses the
 * blocks of exactly refusedSize that the armed thread asks for. It also
 * counts what the measured thread asks for while it holds the lifetime lock
 * (the copies of references made under it, among the rest). */
std::atomic<unsigned long> g_refusedSize{0};
std::atomic<std::thread::id> g_armedThread{};
std::atomic<int> g_refusals{0};
std::atomic<std::thread::id> g_measuredThread{};
std::atomic<unsigned long> g_lockedBytes{0};
std::atomic<unsigned long> g_lockedBlocks{0};
void NoteUnderLifetimeLock(unsigned long size) {
    if (std::this_thread::get_id() != g_measuredThread.load()) return;
    if (s_LifeTimeSemaphore == nullptr || !s_LifeTimeSemaphore->isOwnedByCurrentThread()) return;
    g_lockedBytes += size;
    ++g_lockedBlocks;
}
void* Allocate(unsigned long size) {
    if (size == g_refusedSize.load() && std::this_thread::get_id() == g_armedThread.load()) {
        ++g_refusals;
        return nullptr;
    }
    NoteUnderLifetimeLock(size);
    return std::malloc(size);
}
void* Reallocate(void* block, unsigned long size) {
    NoteUnderLifetimeLock(size);
    return std::realloc(block, size);
}
void Free(void* block) { std::free(block); }

// Every field of a reference description, its NodeId first.
std::string ReferenceText(const ReferenceDescriptionStruct& r) {
    return r.m_nodeId.m_nodeId.toString() + " | " + r.m_nodeId.toString() + " | " + r.m_referenceTypeId.toString() +
           " | " + std::to_string(r.m_isForward) + " | " + std::to_string(r.m_nodeClass) + " | " +
           r.m_browseName.toString() + " | " + r.m_displayName.toString() + " | " + r.m_typeDefinition.toString();
}

// What the application's classes saw.
struct World {
    std::mutex mutex;
    std::vector<unsigned int> deleted;  // kinds of the points reported leaving the session
    std::atomic<int> browseNextCalls{0};
    std::atomic<int> iteratorsGone{0};
    bool plantContext = false;  // the Browse override files a point with an 8-byte context and no iterator
    std::function<void(S::BrowseTransaction&)> inspect;  // run before the default Browse
};
World* g = nullptr;

class NotingSession : public S::Session {
public:
    explicit NotingSession(void* handle) : S::Session(handle) {}
    void onDeleteContinuationPoint(tagEnumContinuationPointType type,
                                   ObjectPointer<S::ContinuationPoint> point) override {
        {
            std::lock_guard<std::mutex> guard(g->mutex);
            g->deleted.push_back(static_cast<unsigned int>(type));
        }
        S::Session::onDeleteContinuationPoint(type, point);
    }
};

/* The default Browse, or one that files a point of its own whose raw
 * context holds 8 bytes that look like an object's address. */
class TestBrowse : public S::BrowseTransaction {
public:
    explicit TestBrowse(void* handle) : S::BrowseTransaction(handle) {}
    tagEnumStatusCode handleRequests() override {
        if (g->inspect) g->inspect(*this);
        if (!g->plantContext) return S::BrowseTransaction::handleRequests();
        for (const ObjectPointer<S::BrowseRequest>& request : getRequests()) {
            ObjectPointer<S::BrowseContinuationPoint> point;
            EXPECT_EQ(sc(request->createContinuationPoint(point)), cGood);
            const void* planted = this;  // an address the default must never take for an iterator
            EXPECT_EQ(sc(point->setContext(&planted, sizeof planted)), cGood);
            EXPECT_EQ(sc(request->setContinuationPoint(point)), cGood);
            request->complete();
        }
        return static_cast<tagEnumStatusCode>(cGood);
    }
};

class CountingBrowseNext : public S::BrowseNextTransaction {
public:
    explicit CountingBrowseNext(void* handle) : S::BrowseNextTransaction(handle) {}
    tagEnumStatusCode handleRequests() override {
        ++g->browseNextCalls;
        return S::BrowseNextTransaction::handleRequests();
    }
};

class CountedIterator : public S::ReferenceIterator {
public:
    explicit CountedIterator(void* handle) : S::ReferenceIterator(handle) {}
    ~CountedIterator() override { ++g->iteratorsGone; }
};

class TestCreator : public Velquin::Creator {
public:
    S::Session* createServerSession(void* handle) override { return new NotingSession(handle); }
    S::BrowseTransaction* createServerBrowseTransaction(void* handle) override { return new TestBrowse(handle); }
    S::BrowseNextTransaction* createServerBrowseNextTransaction(void* handle) override {
        return new CountingBrowseNext(handle);
    }
    S::ReferenceIterator* createServerReferenceIterator(void* handle) override { return new CountedIterator(handle); }
};

// One step of a relative path: forward or inverse HasComponent (with subtypes) to name.
struct Step {
    bool inverse;
    const char* name;
};

/* The library loaded with the test's Creator, a server application with its
 * address space, responses recorded, and an activated session. Nodes in
 * namespace 1: Box (5000) with ten components C0 .. C9 (5001 ..); A (6000)
 * with two components both named X (6001, 6002), each with a component Leaf
 * (6003, 6004) and both with the component Shared (6005). */
class BrowseTranslate : public PelluxFixture::Loaded {
protected:
    void SetUp() override {
        m_world.reset(new World());
        g = m_world.get();
        ASSERT_EQ(Velquin::loadPellux(&m_creator, &Allocate, &Reallocate, &Free), 0u);
        m_loaded = true;
        m_app = Velquin::Application::instance();
        ASSERT_NE(m_app.get(), nullptr);
        m_app->getDescription()->setApplicationType(static_cast<tagEnumApplicationType>(0));
        m_app->getDescription()->setApplicationUri("urn:ostrik:test:browsetranslate");
        ASSERT_EQ(sc(m_app->initialize()), cGood);
        ASSERT_FALSE(QxApplication::instance().isNull());
        TestServiceApplication::install();       // the recording response sink
        ASSERT_EQ(globals_server_advise(), 0u);  // the object interface's table
        m_session = new QxServerSession();
        m_session->setSessionNumber(5);
        m_session->setActivated(true);
        m_savedCounter = QxServerContinuationPoint::s_nextClientContinuationPoint;

        m_nodes.push_back(object(5000, "Box"));
        for (unsigned int i = 0; i < 10; ++i) {
            m_nodes.push_back(object(5001 + i, "C" + std::to_string(i)));
            component(m_nodes[0], m_nodes.back());
        }
        ObjectPointer<S::Object> a = object(6000, "A"), x1 = object(6001, "X"), x2 = object(6002, "X");
        ObjectPointer<S::Object> leaf1 = object(6003, "Leaf"), leaf2 = object(6004, "Leaf");
        ObjectPointer<S::Object> shared = object(6005, "Shared");
        component(a, x1);
        component(a, x2);
        component(x1, leaf1);
        component(x2, leaf2);
        component(x1, shared);
        component(x2, shared);
        for (const ObjectPointer<S::Object>& node : {a, x1, x2, leaf1, leaf2, shared}) m_nodes.push_back(node);
    }
    void TearDown() override {
        for (KwCmnPointer<QxServerDataTransaction>& made : m_made) made->complete_API(QxStatus(OpcUa_BadShutdown));
        m_made.clear();
        std::vector<KwCmnPointer<QxServerContinuationPoint>> left;
        m_session->removeAllContinuationPoints(left);
        left.clear();
        m_session = nullptr;
        TestServiceApplication::uninstall();
        QxServerContinuationPoint::s_nextClientContinuationPoint = m_savedCounter;
        m_nodes.clear();
        m_others.clear();
        m_app->setMaxReferencesToReturn(0);
        m_app->uninitialize();
        m_app = nullptr;
        if (m_loaded) {
            EXPECT_EQ(Velquin::unloadPellux(), 0u);
        }
        g = nullptr;
    }

    ObjectPointer<S::Object> object(unsigned int number, const std::string& name) {
        ObjectPointer<S::Object> made = S::Object::create();
        EXPECT_EQ(sc(made->setNodeId(NodeId(1, number))), cGood);
        EXPECT_EQ(sc(made->setBrowseName(QualifiedName(name, 1))), cGood);
        EXPECT_EQ(sc(made->init(Velquin::Statics::ObjectTypeId_BaseObjectType)), cGood) << name;
        return made;
    }
    static void component(const ObjectPointer<S::Object>& parent, const ObjectPointer<S::Object>& child) {
        EXPECT_EQ(sc(parent->addReference(Velquin::Statics::ReferenceTypeId_HasComponent, child.get())), cGood);
    }
    S::BaseNode* variable(unsigned int number, const std::string& name) {
        ObjectPointer<S::Variable> made = S::Variable::create();
        EXPECT_EQ(sc(made->setNodeId(NodeId(1, number))), cGood);
        EXPECT_EQ(sc(made->setBrowseName(QualifiedName(name, 1))), cGood);
        EXPECT_EQ(sc(made->init(Velquin::Statics::VariableTypeId_BaseDataVariableType)), cGood) << name;
        m_others.push_back(ObjectPointer<S::BaseNode>(made.get()));
        return m_others.back().get();
    }
    S::BaseNode* method(unsigned int number, const std::string& name) {
        ObjectPointer<S::Method> made = S::Method::create();
        EXPECT_EQ(sc(made->setNodeId(NodeId(1, number))), cGood);
        EXPECT_EQ(sc(made->setBrowseName(QualifiedName(name, 1))), cGood);
        EXPECT_EQ(sc(made->init(nullptr)), cGood) << name;
        m_others.push_back(ObjectPointer<S::BaseNode>(made.get()));
        return m_others.back().get();
    }
    // An Object with count components numbered from first; the folder is kept in m_nodes, the components too.
    ObjectPointer<S::Object> folderOf(unsigned int folder, unsigned int first, unsigned int count) {
        ObjectPointer<S::Object> made = object(folder, "Folder" + std::to_string(folder));
        m_nodes.push_back(made);
        for (unsigned int i = 0; i < count; ++i) {
            m_nodes.push_back(object(first + i, "E" + std::to_string(i)));
            component(made, m_nodes.back());
        }
        return made;
    }

    /* A Browse call of one item per node, forward, of the reference type
     * (HasComponent unless said), with the client's maximum and view. */
    KwCmnPointer<QxServerBrowseTransaction> browse(const std::vector<unsigned int>& nodes, unsigned int maximum,
                                                   unsigned int referenceType = 47, unsigned int view = 0) {
        KwCmnPointer<QxServerBrowseTransaction> t(
            new QxServerBrowseTransaction(m_session.get(), nullptr, &g_pendingCall, 11, nullptr, 0, 0));
        ViewDescriptionStruct viewDescription;
        if (view != 0) viewDescription.m_viewId.setNumeric_API(1, view);
        EXPECT_EQ(sc(t->setTransactionParameters(viewDescription, maximum)), cGood);
        for (unsigned int node : nodes) {
            KwCmnPointer<QxServerBrowseRequest> r(new QxServerBrowseRequest(t.get()));
            BrowseDescriptionStruct d;
            d.m_nodeId.setNumeric_API(1, node);
            if (referenceType != 0) d.m_referenceTypeId.setNumeric_API(referenceType > 1000 ? 1 : 0, referenceType);
            d.m_includeSubtypes = 1;
            d.m_resultMask = 63;
            r->setStatusCode_API(r->setRequestDetails(&d));
            t->addRequest(r.get());
        }
        m_session->onStartAsyncRequestProcessing(t.get());
        m_made.push_back(t.get());
        return t;
    }
    // A Browse call of one item with the whole description and the client's maximum.
    KwCmnPointer<QxServerBrowseTransaction> browseWith(const BrowseDescriptionStruct& description,
                                                       unsigned int maximum) {
        KwCmnPointer<QxServerBrowseTransaction> t(
            new QxServerBrowseTransaction(m_session.get(), nullptr, &g_pendingCall, 11, nullptr, 0, 0));
        EXPECT_EQ(sc(t->setTransactionParameters(ViewDescriptionStruct(), maximum)), cGood);
        KwCmnPointer<QxServerBrowseRequest> r(new QxServerBrowseRequest(t.get()));
        r->setStatusCode_API(r->setRequestDetails(&description));
        t->addRequest(r.get());
        m_session->onStartAsyncRequestProcessing(t.get());
        m_made.push_back(t.get());
        return t;
    }
    // What one call answered for its item.
    struct Piece {
        unsigned int status;
        std::vector<std::string> references;  // each as Text shows it
        bool point;
    };
    /* The description browsed with the maximum, then BrowseNext with each
     * point it leaves until none is left (at most limit calls in all). */
    std::vector<Piece> browseToTheEnd(const BrowseDescriptionStruct& description, unsigned int maximum,
                                      const std::function<void()>& afterBrowse = nullptr, size_t limit = 1000) {
        TestServiceApplication::reset();
        std::vector<Piece> pieces;
        KwCmnPointer<QxServerBrowseTransaction> t = browseWith(description, maximum);
        EXPECT_EQ(t->start(), QxStatus(cGood));
        if (afterBrowse) afterBrowse();
        std::vector<unsigned char> point;
        while (pieces.size() < limit) {
            const std::vector<ServerResponseRecord> sent = records();
            if (sent.size() != pieces.size() + 1 || sent.back().browseResults.size() != 1) {
                ADD_FAILURE() << "no answer to call " << pieces.size();
                break;
            }
            const BrowseResultStruct& result = sent.back().browseResults[0];
            Piece piece{result.m_statusCode, {}, false};
            for (unsigned int i = 0; i < result.m_noOfReferences; ++i) piece.references.push_back(Text(result.m_references[i]));
            point = pointOf(result);
            piece.point = !point.empty();
            pieces.push_back(piece);
            if (point.empty()) break;
            KwCmnPointer<QxServerBrowseNextTransaction> next = browseNext({point});
            EXPECT_EQ(next->start(), QxStatus(cGood));
        }
        return pieces;
    }
    static BrowseDescriptionStruct description(unsigned int node, unsigned int direction, unsigned int referenceType,
                                               bool includeSubtypes, unsigned int classMask, unsigned int resultMask) {
        BrowseDescriptionStruct d;
        d.m_nodeId.setNumeric_API(1, node);
        d.m_browseDirection = direction;
        if (referenceType != 0) d.m_referenceTypeId.setNumeric_API(0, referenceType);
        d.m_includeSubtypes = includeSubtypes ? 1 : 0;
        d.m_nodeClassMask = classMask;
        d.m_resultMask = resultMask;
        return d;
    }
    static std::string Text(const ReferenceDescriptionStruct& r) { return ReferenceText(r); }
    static std::vector<std::string> Ids(const std::vector<Piece>& pieces, size_t piece) {
        std::vector<std::string> ids;
        for (const std::string& text : pieces.at(piece).references) ids.push_back(text.substr(0, text.find(" | ")));
        return ids;
    }
    static std::vector<std::string> IdTexts(unsigned int first, unsigned int count) {
        std::vector<std::string> ids;
        for (unsigned int i = 0; i < count; ++i) {
            NodeIdStruct id;
            id.setNumeric_API(1, first + i);
            ids.push_back(id.toString());
        }
        return ids;
    }

    // A BrowseNext call with the given continuation points (empty: an empty point).
    KwCmnPointer<QxServerBrowseNextTransaction> browseNext(const std::vector<std::vector<unsigned char>>& points,
                                                           bool release = false) {
        KwCmnPointer<QxServerBrowseNextTransaction> t(
            new QxServerBrowseNextTransaction(m_session.get(), nullptr, &g_pendingCall, 12, nullptr, 0, 0));
        t->setTransactionParameters(release);
        for (const std::vector<unsigned char>& bytes : points) {
            KwCmnPointer<QxServerBrowseNextRequest> r(new QxServerBrowseNextRequest(t.get()));
            OpcUa_ByteString point;
            point.Length = bytes.empty() ? -1 : static_cast<OpcUa_Int32>(bytes.size());
            point.Data = bytes.empty() ? nullptr : const_cast<unsigned char*>(bytes.data());
            r->setStatusCode_API(r->setRequestDetails(&point));
            t->addRequest(r.get());
        }
        m_session->onStartAsyncRequestProcessing(t.get());
        m_made.push_back(t.get());
        return t;
    }
    KwCmnPointer<QxServerTranslateBrowsePathsToNodeIdsTransaction> translate(unsigned int start,
                                                                           const std::vector<Step>& steps) {
        KwCmnPointer<QxServerTranslateBrowsePathsToNodeIdsTransaction> t(
            new QxServerTranslateBrowsePathsToNodeIdsTransaction(m_session.get(), nullptr, &g_pendingCall, 13,
                                                                 nullptr, 0, 0));
        KwCmnPointer<QxServerTranslateBrowsePathsToNodeIdsRequest> r(
            new QxServerTranslateBrowsePathsToNodeIdsRequest(t.get()));
        BrowsePathStruct path;
        path.m_startingNode.setNumeric_API(1, start);
        for (const Step& step : steps) {
            RelativePathElementStruct element;
            element.m_referenceTypeId.setNumeric_API(0, 47);
            element.m_includeSubtypes = 1;
            element.m_isInverse = step.inverse ? 1 : 0;
            element.m_targetName.setNameAndIndex_API(step.name, 1);
            EXPECT_EQ(sc(path.m_relativePath.addElement(&element)), cGood);
        }
        r->setStatusCode_API(r->setRequestDetails(&path));
        t->addRequest(r.get());
        m_session->onStartAsyncRequestProcessing(t.get());
        m_made.push_back(t.get());
        return t;
    }

    /* Translates the path from start and checks the item's status and its
     * targets (namespace 1, in order), each with server index 0 and the
     * path resolved to its end. */
    void expectTranslated(unsigned int start, const std::vector<Step>& steps, unsigned int status,
                          const std::vector<unsigned int>& expected) {
        TestServiceApplication::reset();
        KwCmnPointer<QxServerTranslateBrowsePathsToNodeIdsTransaction> t = translate(start, steps);
        ASSERT_EQ(t->start(), QxStatus(cGood));
        const std::vector<ServerResponseRecord> sent = records();
        ASSERT_EQ(sent.size(), 1u);
        const BrowsePathResultStruct& result = sent[0].browsePathResults.at(0);
        EXPECT_EQ(result.m_statusCode, status);
        std::vector<unsigned int> targets;
        for (unsigned int i = 0; i < result.m_noOfTargets; ++i) {
            const BrowsePathTargetStruct& target = result.m_targets[i];
            targets.push_back(target.m_targetId.m_nodeId.getNumeric());
            EXPECT_EQ(target.m_targetId.m_nodeId.getNamespaceIndex(), 1u);
            EXPECT_EQ(target.m_targetId.m_serverIndex, 0u);
            EXPECT_EQ(target.m_remainingPathIndex, 0xFFFFFFFFu);
        }
        EXPECT_EQ(targets, expected);
    }
    static std::vector<ServerResponseRecord> records() { return TestServiceApplication::records(); }
    static std::vector<unsigned char> pointOf(const BrowseResultStruct& result) {
        const ByteStringStruct& bytes = result.m_continuationPoint;
        if (bytes.getLength() == 0 || bytes.getData() == nullptr) return {};
        return std::vector<unsigned char>(bytes.getData(), bytes.getData() + bytes.getLength());
    }
    static std::vector<unsigned int> targetsOf(const BrowseResultStruct& result) {
        std::vector<unsigned int> ids;
        for (unsigned int i = 0; i < result.m_noOfReferences; ++i)
            ids.push_back(result.m_references[i].m_nodeId.m_nodeId.getNumeric());
        return ids;
    }
    std::vector<unsigned int> deleted() {
        std::lock_guard<std::mutex> guard(g->mutex);
        return g->deleted;
    }

    std::unique_ptr<World> m_world;
    TestCreator m_creator;
    ObjectPointer<Velquin::Application> m_app;
    KwCmnPointer<QxServerSession> m_session;
    std::vector<KwCmnPointer<QxServerDataTransaction>> m_made;
    std::vector<ObjectPointer<S::Object>> m_nodes;
    std::vector<ObjectPointer<S::BaseNode>> m_others;  // Variables and Methods
    unsigned int m_savedCounter = 0;
    bool m_loaded = false;
};

std::vector<unsigned int> Range(unsigned int first, unsigned int count) {
    std::vector<unsigned int> out;
    for (unsigned int i = 0; i < count; ++i) out.push_back(first + i);
    return out;
}

// ---------------------------------------------------------------- Browse and BrowseNext

/* Ten components browsed with a maximum: cut into pieces with a continuation
 * point between them, each BrowseNext resuming where the last call stopped;
 * the last piece deletes the point, which is reported and lets go of its
 * iterator. */
TEST_F(BrowseTranslate, TheMaximumCutsTheReferencesIntoContinuedPieces) {
    ASSERT_EQ(sc(m_app->setMaxBrowseContinuationPoints(10)), cGood);
    struct Case {
        unsigned int maximum;
        std::vector<size_t> pieces;  // references of the Browse, then of each BrowseNext
    };
    const std::vector<Case> cases = {
        {4, {4, 4, 2}},
        {10, {10}},
        {0, {10}},
        {11, {10}},
        {1, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("maximum " + std::to_string(c.maximum));
        TestServiceApplication::reset();
        g->deleted.clear();
        g->iteratorsGone = 0;
        KwCmnPointer<QxServerBrowseTransaction> t = browse({5000}, c.maximum);
        ASSERT_EQ(t->start(), QxStatus(cGood));
        ASSERT_EQ(records().size(), 1u);
        std::vector<unsigned int> seen;
        std::vector<unsigned char> point;
        std::vector<std::vector<unsigned char>> handed;
        for (size_t piece = 0; piece < c.pieces.size(); ++piece) {
            SCOPED_TRACE("piece " + std::to_string(piece));
            if (piece > 0) {
                KwCmnPointer<QxServerBrowseNextTransaction> next = browseNext({point});
                ASSERT_EQ(next->start(), QxStatus(cGood));
                ASSERT_EQ(records().size(), piece + 1);
            }
            const std::vector<ServerResponseRecord> sent = records();
            const BrowseResultStruct& result = sent[piece].browseResults.at(0);
            EXPECT_EQ(result.m_statusCode, cGood);
            EXPECT_EQ(result.m_noOfReferences, c.pieces[piece]);
            for (unsigned int id : targetsOf(result)) seen.push_back(id);
            point = pointOf(result);
            const bool last = piece + 1 == c.pieces.size();
            EXPECT_EQ(point.empty(), last) << "a point exactly while references remain";
            if (!last) {
                EXPECT_EQ(point.size(), 4u);
                for (const std::vector<unsigned char>& before : handed) EXPECT_NE(before, point) << "a new id";
                handed.push_back(point);
            }
        }
        EXPECT_EQ(seen, Range(5001, 10)) << "every reference once, in order";
        EXPECT_EQ(deleted(), std::vector<unsigned int>(c.pieces.size() > 1 ? 1 : 0, 0u))
            << "the exhausted point was reported";
        EXPECT_EQ(m_session->getContinuationPointCount(0), 0u);
        EXPECT_GE(g->iteratorsGone.load(), c.pieces.size() > 1 ? 1 : 0) << "the point's iterator was let go";
    }
}

/* References that cannot be stored (no memory for their copies) end the
 * item with that status: no references, and no point to continue from. */
TEST_F(BrowseTranslate, ReferencesThatCannotBeStoredAreNotAnsweredAsGood) {
    ASSERT_EQ(sc(m_app->setMaxBrowseContinuationPoints(10)), cGood);
    g_refusals = 0;
    g_refusedSize = 4 * sizeof(ReferenceDescriptionStruct);  // the copies of one piece of 4
    g_armedThread = std::this_thread::get_id();
    KwCmnPointer<QxServerBrowseTransaction> t = browse({5000}, 4);
    const tagEnumStatusCode started = t->start();
    g_armedThread = std::thread::id();
    g_refusedSize = 0;
    ASSERT_EQ(started, QxStatus(cGood));
    EXPECT_GT(g_refusals.load(), 0) << "the copies were refused";
    const std::vector<ServerResponseRecord> sent = records();
    ASSERT_EQ(sent.size(), 1u);
    const BrowseResultStruct& result = sent[0].browseResults.at(0);
    EXPECT_EQ(result.m_statusCode, static_cast<unsigned int>(OpcUa_BadOutOfMemory));
    EXPECT_EQ(result.m_noOfReferences, 0u);
    EXPECT_TRUE(pointOf(result).empty());
    EXPECT_EQ(m_session->getContinuationPointCount(0), 0u) << "nothing was filed";
}

// The effective maximum of a call: the client's unless the application's limit is smaller (0: none).
TEST_F(BrowseTranslate, TheEffectiveMaximumIsTheSmallerLimit) {
    struct Case {
        unsigned int client, application, effective;
    };
    for (const Case& c : std::vector<Case>{{10, 5, 5}, {3, 5, 3}, {0, 5, 5}, {7, 0, 7}, {0, 0, 0}}) {
        SCOPED_TRACE(std::to_string(c.client) + "," + std::to_string(c.application));
        ASSERT_EQ(sc(m_app->setMaxReferencesToReturn(c.application)), cGood);
        KwCmnPointer<QxServerBrowseTransaction> core = browse({5000}, c.client);
        Velquin::Base* twin = static_cast<Velquin::Base*>(QxGetApiHandle(core.get(), false));
        ObjectPointer<S::BrowseTransaction> t(dynamic_cast<S::BrowseTransaction*>(twin));
        twin->release();
        ASSERT_NE(t.get(), nullptr);
        EXPECT_EQ(t->getRequestedMaxReferencesPerNode(), c.effective);
    }
}

/* What a Browse request and a point it makes show of the call: the browse
 * description, the view and the effective maximum. */
TEST_F(BrowseTranslate, TheRequestAndItsPointShowTheBrowseDescription) {
    int inspected = 0;
    g->inspect = [&](S::BrowseTransaction& t) {
        ++inspected;
        Velquin::ViewDescription view;
        EXPECT_EQ(sc(t.getView(view)), cGood);
        EXPECT_TRUE(view.getViewId()->isNull());
        EXPECT_EQ(t.getRequestedMaxReferencesPerNode(), 3u);
        ObjectPointer<S::BrowseRequest> request = t.getRequests().at(0);
        NodeId id;
        EXPECT_EQ(sc(request->getNodeIdToBrowse(id)), cGood);
        EXPECT_EQ(id.toString(), NodeId(1, 5000).toString());
        ASSERT_NE(request->getNodeToBrowse().get(), nullptr);
        EXPECT_EQ(request->getNodeToBrowse()->getBrowseName()->getName(), "Box");
        EXPECT_EQ(static_cast<int>(request->getBrowseDirection()), 0);
        EXPECT_EQ(sc(request->getReferenceTypeId(id)), cGood);
        EXPECT_EQ(id.toString(), NodeId(0, 47).toString());
        EXPECT_TRUE(request->getIncludeSubtypes());
        EXPECT_EQ(request->getNodeClassMask(), 0u);
        EXPECT_EQ(request->getResultMask(), 63u);
        ObjectPointer<S::BrowseContinuationPoint> point;
        ASSERT_EQ(sc(request->createContinuationPoint(point)), cGood);
        ASSERT_NE(point.get(), nullptr);
        EXPECT_EQ(static_cast<unsigned int>(point->getType()), 0u);
        EXPECT_EQ(sc(point->getView(view)), cGood);
        EXPECT_TRUE(view.getViewId()->isNull());
        EXPECT_EQ(sc(point->getNodeIdToBrowse(id)), cGood);
        EXPECT_EQ(id.toString(), NodeId(1, 5000).toString());
        EXPECT_EQ(sc(point->getReferenceTypeId(id)), cGood);
        EXPECT_EQ(id.toString(), NodeId(0, 47).toString());
        EXPECT_EQ(point->getRequestedMaxReferencesPerNode(), 3u);
        ASSERT_NE(point->getNodeToBrowse().get(), nullptr);
        EXPECT_EQ(point->getNodeToBrowse()->getBrowseName()->getName(), "Box");
        EXPECT_EQ(point->getBrowseDirection(), 0);
        EXPECT_TRUE(point->getIncludeSubtypes());
        EXPECT_EQ(point->getNodeClassMask(), 0u);
        EXPECT_EQ(point->getResultMask(), 63u);
        // A point with no core object answers the defaults.
        S::BrowseContinuationPoint alone(true);
        EXPECT_EQ(alone.getRequestedMaxReferencesPerNode(), 0u);
        EXPECT_EQ(alone.getBrowseDirection(), -1);
        EXPECT_FALSE(alone.getIncludeSubtypes());
        EXPECT_EQ(alone.getResultMask(), 0u);
        EXPECT_EQ(alone.getNodeToBrowse().get(), nullptr);
    };
    KwCmnPointer<QxServerBrowseTransaction> t = browse({5000}, 3);
    ASSERT_EQ(t->start(), QxStatus(cGood));
    g->inspect = nullptr;
    EXPECT_EQ(inspected, 1);
    ASSERT_EQ(records().size(), 1u);
    const std::vector<ServerResponseRecord> sent = records();
    EXPECT_EQ(sent[0].browseResults.at(0).m_noOfReferences, 3u) << "the point made and not attached is not used";
}

// The checks of the default Browse: per item, or for the whole call.
TEST_F(BrowseTranslate, BrowseChecksTable) {
    struct Case {
        const char* name;
        unsigned int node, referenceType, view;
        unsigned int answer;  // of the start: a bad one is the call's fault, nothing is sent
        unsigned int itemStatus;
        size_t references;
    };
    const std::vector<Case> cases = {
        {"components of Box", 5000, 47, 0, cGood, cGood, 10},
        {"a null reference type browses every type: the components and the type definition", 5000, 0, 0, cGood,
         cGood, 11},
        {"a node without references of the type: Good and none", 6003, 47, 0, cGood, cGood, 0},
        {"a NodeId that names no reference type", 5000, 1999, 0, cGood, OpcUa_BadReferenceTypeIdInvalid, 0},
        {"a node that is not a reference type", 5000, 85, 0, cGood, OpcUa_BadReferenceTypeIdInvalid, 0},
        {"an unknown node", 4999, 47, 0, cGood, OpcUa_BadNodeIdUnknown, 0},
        {"a view: the whole call fails", 5000, 47, 7, OpcUa_BadViewIdUnknown, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestServiceApplication::reset();
        KwCmnPointer<QxServerBrowseTransaction> t = browse({c.node}, 0, c.referenceType, c.view);
        EXPECT_EQ(sc(t->start()), c.answer);
        if (c.answer != cGood) {
            EXPECT_EQ(records().size(), 0u) << "no request was touched";
            continue;
        }
        ASSERT_EQ(records().size(), 1u);
        const std::vector<ServerResponseRecord> sent = records();
        const BrowseResultStruct& result = sent[0].browseResults.at(0);
        EXPECT_EQ(result.m_statusCode, c.itemStatus);
        EXPECT_EQ(result.m_noOfReferences, c.references);
        EXPECT_TRUE(pointOf(result).empty());
    }
}

/* BrowseNext takes only the iterator a default Browse left in the point's
 * typed member: a point that carries none (here one an override filed with
 * 8 bytes of context that look like an address), an empty point and a
 * point id used before are each BadContinuationPointInvalid; a call that
 * releases its points never reaches handleRequests. */
TEST_F(BrowseTranslate, BrowseNextChecksTable) {
    ASSERT_EQ(sc(m_app->setMaxBrowseContinuationPoints(10)), cGood);
    auto filedPoint = [&](bool planted) {
        g->plantContext = planted;
        KwCmnPointer<QxServerBrowseTransaction> t = browse({5000}, 4);
        EXPECT_EQ(t->start(), QxStatus(cGood));
        g->plantContext = false;
        const std::vector<ServerResponseRecord> sent = records();
        return sent.empty() ? std::vector<unsigned char>() : pointOf(sent.back().browseResults.at(0));
    };
    struct Case {
        const char* name;
        bool planted;     // the point was filed by the override
        bool empty;       // the client sends an empty point
        bool usedBefore;  // the client sends an id it used already
        bool release;
        unsigned int itemStatus;
        size_t references;
        int handleCalls;
    };
    const std::vector<Case> cases = {
        {"a point of the default Browse", false, false, false, false, cGood, 4, 1},
        {"a point without an iterator", true, false, false, false, OpcUa_BadContinuationPointInvalid, 0, 1},
        {"an empty point", false, true, false, false, OpcUa_BadContinuationPointInvalid, 0, 1},
        {"an id used before", false, false, true, false, OpcUa_BadContinuationPointInvalid, 0, 1},
        {"releasing the point", false, false, false, true, cGood, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestServiceApplication::reset();
        g->browseNextCalls = 0;
        g->deleted.clear();
        std::vector<unsigned char> point = c.empty ? std::vector<unsigned char>() : filedPoint(c.planted);
        if (c.usedBefore) {
            KwCmnPointer<QxServerBrowseNextTransaction> first = browseNext({point});
            ASSERT_EQ(first->start(), QxStatus(cGood));
        }
        TestServiceApplication::reset();
        g->browseNextCalls = 0;
        KwCmnPointer<QxServerBrowseNextTransaction> next = browseNext({point}, c.release);
        ASSERT_EQ(next->start(), QxStatus(cGood));
        EXPECT_EQ(g->browseNextCalls.load(), c.handleCalls);
        ASSERT_EQ(records().size(), 1u);
        const std::vector<ServerResponseRecord> sent = records();
        const BrowseResultStruct& result = sent[0].browseResults.at(0);
        EXPECT_EQ(result.m_statusCode, c.itemStatus);
        EXPECT_EQ(result.m_noOfReferences, c.references);
        if (c.release) {
            EXPECT_EQ(deleted(), std::vector<unsigned int>{0u}) << "the released point was reported";
        }
        std::vector<KwCmnPointer<QxServerContinuationPoint>> left;
        m_session->removeAllContinuationPoints(left);
    }
}

// ---------------------------------------------------------------- slices of a node's references

/* The pieces a client saw before the iterator copied a slice at a time: the
 * node's whole list, as BaseNode::getReferenceIterator copies it, cut at
 * the maximum (0: none), a point after each piece but the last. */
std::vector<std::string> WholeList(const S::BaseNode& node, unsigned int direction, const NodeId* type,
                                   bool includeSubtypes, unsigned int classMask, unsigned int resultMask) {
    std::vector<std::string> all;
    ObjectPointer<S::ReferenceIterator> it = node.getReferenceIterator(
        static_cast<tagEnumBrowseDirection>(direction), type, includeSubtypes, classMask, resultMask);
    EXPECT_NE(it.get(), nullptr);
    for (; it.get() != nullptr && !it->isEnd(); it->moveNext())
        all.push_back(ReferenceText(
            *static_cast<const ReferenceDescriptionStruct*>(it->getReferenceDescription()->getInternHandle())));
    return all;
}

/* The folder F (7000): forward HasComponent to four Objects (7001 ..), two
 * Variables (7011, 7012) and a Method (7021), HasProperty to a Variable
 * (7013), Organizes to two Objects (7005, 7006), HasTypeDefinition to
 * FolderType; inverse HasComponent from Up (7100) and Organizes from Index
 * (7101). Each description is browsed
 * with each maximum, the client's or the application's, to the last
 * BrowseNext: the pieces are the whole list cut at the maximum, field by
 * field, with a point exactly between them. */
TEST_F(BrowseTranslate, SlicedBrowsesAnswerTheWholeListCutAtTheMaximum) {
    ASSERT_EQ(sc(m_app->setMaxBrowseContinuationPoints(10)), cGood);
    ObjectPointer<S::Object> folder = S::Object::create();
    ASSERT_EQ(sc(folder->setNodeId(NodeId(1, 7000))), cGood);
    ASSERT_EQ(sc(folder->setBrowseName(QualifiedName("F", 1))), cGood);
    ASSERT_EQ(sc(folder->init(Velquin::Statics::ObjectTypeId_FolderType)), cGood);
    m_nodes.push_back(folder);
    ObjectPointer<S::Object> up = object(7100, "Up"), index = object(7101, "Index");
    m_nodes.push_back(up);
    m_nodes.push_back(index);
    component(up, folder);
    ASSERT_EQ(sc(index->addReference(Velquin::Statics::ReferenceTypeId_Organizes, folder.get())), cGood);
    for (unsigned int i = 0; i < 4; ++i) {
        m_nodes.push_back(object(7001 + i, "O" + std::to_string(i)));
        component(folder, m_nodes.back());
    }
    for (unsigned int i = 0; i < 2; ++i)
        ASSERT_EQ(sc(folder->addReference(Velquin::Statics::ReferenceTypeId_HasComponent,
                                          variable(7011 + i, "V" + std::to_string(i)))),
                  cGood);
    ASSERT_EQ(sc(folder->addReference(Velquin::Statics::ReferenceTypeId_HasProperty, variable(7013, "P0"))), cGood);
    ASSERT_EQ(sc(folder->addReference(Velquin::Statics::ReferenceTypeId_HasComponent, method(7021, "M0"))), cGood);
    for (unsigned int i = 4; i < 6; ++i) {
        m_nodes.push_back(object(7001 + i, "O" + std::to_string(i)));
        ASSERT_EQ(sc(folder->addReference(Velquin::Statics::ReferenceTypeId_Organizes, m_nodes.back().get())), cGood);
    }

    struct Case {
        const char* name;
        unsigned int direction, type;  // type 0: the null NodeId, every type
        bool subtypes;
        unsigned int classMask, resultMask;
        size_t count;  // of the whole list
    };
    const std::vector<Case> cases = {
        {"forward hierarchical with subtypes", 0, 33, true, 0, 63, 10},
        {"forward HasComponent alone", 0, 47, false, 0, 63, 7},
        {"forward hierarchical, Variables only", 0, 33, true, 2, 63, 3},
        {"forward, every type", 0, 0, false, 0, 63, 11},
        {"inverse hierarchical: the parents", 1, 33, true, 0, 63, 2},
        {"both directions, every type", 2, 0, false, 0, 63, 13},
        {"both directions, Organizes alone, Objects only, no field but the NodeId", 2, 35, false, 1, 0, 3},
        {"forward Aggregates, Objects and Methods, three fields", 0, 44, true, 5, 0x15, 5},
        {"inverse HasComponent alone: the parent", 1, 47, false, 0, 63, 1},
        {"a type no reference has: Good and none", 0, 45, false, 0, 63, 0},
    };
    struct Limit {
        unsigned int client, application, effective;
    };
    const std::vector<Limit> limits = {{0, 0, 0}, {1, 0, 1},   {2, 0, 2}, {3, 0, 3},
                                       {5, 0, 5}, {100, 0, 100}, {0, 3, 3}, {5, 2, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const NodeId type(0, c.type);
        const std::vector<std::string> all =
            WholeList(*folder, c.direction, c.type == 0 ? nullptr : &type, c.subtypes, c.classMask, c.resultMask);
        EXPECT_EQ(all.size(), c.count);
        const BrowseDescriptionStruct d = description(7000, c.direction, c.type, c.subtypes, c.classMask, c.resultMask);
        for (const Limit& limit : limits) {
            SCOPED_TRACE("maximum " + std::to_string(limit.client) + ", application's " +
                         std::to_string(limit.application));
            ASSERT_EQ(sc(m_app->setMaxReferencesToReturn(limit.application)), cGood);
            const std::vector<Piece> pieces = browseToTheEnd(d, limit.client);
            size_t at = 0;
            for (size_t i = 0; i < pieces.size(); ++i) {
                SCOPED_TRACE("piece " + std::to_string(i));
                const size_t end = limit.effective == 0 ? all.size() : std::min(all.size(), at + limit.effective);
                EXPECT_EQ(pieces[i].status, cGood);
                EXPECT_EQ(pieces[i].references, std::vector<std::string>(all.begin() + at, all.begin() + end));
                EXPECT_EQ(pieces[i].point, end < all.size());
                at = end;
            }
            EXPECT_EQ(at, all.size()) << "every reference was answered";
            const size_t expectedPieces =
                limit.effective == 0 || all.empty() ? 1 : (all.size() + limit.effective - 1) / limit.effective;
            EXPECT_EQ(pieces.size(), expectedPieces);
            EXPECT_EQ(m_session->getContinuationPointCount(0), 0u) << "the last point left";
        }
    }
}

/* A Browse of ten references from a node of many copies those ten and the
 * ten after them under the lifetime lock, not the node's whole list: what
 * the browsing thread asks the allocator for while it holds that lock is
 * the same for a node of 30, 300 and 3000 references (the whole list's
 * copies grew with the node), and so is a BrowseNext's. */
TEST_F(BrowseTranslate, ABrowseOfAFewCopiesOnlyThoseUnderTheLifetimeLock) {
    ASSERT_EQ(sc(m_app->setMaxBrowseContinuationPoints(10)), cGood);
    struct Work {
        unsigned long bytes, blocks;
    };
    auto measured = [](const std::function<void()>& call) {
        g_lockedBytes = 0;
        g_lockedBlocks = 0;
        g_measuredThread = std::this_thread::get_id();
        call();
        g_measuredThread = std::thread::id();
        return Work{g_lockedBytes.load(), g_lockedBlocks.load()};
    };
    const std::vector<unsigned int> sizes = {30, 300, 3000};
    std::vector<Work> browses, nexts;
    for (size_t k = 0; k < sizes.size(); ++k) {
        SCOPED_TRACE(std::to_string(sizes[k]) + " references");
        const unsigned int node = 20000 + static_cast<unsigned int>(k);
        const unsigned int first = 100000 + 10000 * static_cast<unsigned int>(k);
        folderOf(node, first, sizes[k]);
        TestServiceApplication::reset();
        KwCmnPointer<QxServerBrowseTransaction> t = browse({node}, 10);
        browses.push_back(measured([&] { EXPECT_EQ(t->start(), QxStatus(cGood)); }));
        std::vector<ServerResponseRecord> sent = records();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(targetsOf(sent[0].browseResults.at(0)), Range(first, 10));
        const std::vector<unsigned char> point = pointOf(sent[0].browseResults.at(0));
        ASSERT_FALSE(point.empty());
        KwCmnPointer<QxServerBrowseNextTransaction> next = browseNext({point});
        nexts.push_back(measured([&] { EXPECT_EQ(next->start(), QxStatus(cGood)); }));
        sent = records();
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(targetsOf(sent[1].browseResults.at(0)), Range(first + 10, 10));
        EXPECT_FALSE(pointOf(sent[1].browseResults.at(0)).empty());
        std::vector<KwCmnPointer<QxServerContinuationPoint>> left;
        m_session->removeAllContinuationPoints(left);
    }
    EXPECT_GT(browses[0].blocks, 0u) << "the copies are made under the lock";
    for (size_t k = 1; k < sizes.size(); ++k) {
        SCOPED_TRACE(std::to_string(sizes[k]) + " references against " + std::to_string(sizes[0]));
        EXPECT_EQ(browses[k].bytes, browses[0].bytes) << "bytes asked for under the lock by the Browse";
        EXPECT_EQ(browses[k].blocks, browses[0].blocks) << "blocks asked for under the lock by the Browse";
        EXPECT_EQ(nexts[k].bytes, nexts[0].bytes) << "bytes asked for under the lock by the BrowseNext";
        EXPECT_EQ(nexts[k].blocks, nexts[0].blocks) << "blocks asked for under the lock by the BrowseNext";
    }
    for (size_t k = 0; k < sizes.size(); ++k)
        std::printf("%u references: Browse %lu bytes in %lu blocks, BrowseNext %lu in %lu under the lock\n", sizes[k],
                    browses[k].bytes, browses[k].blocks, nexts[k].bytes, nexts[k].blocks);
}

/* References removed after a Browse of three of ten (E0 .. E2 answered,
 * E3 .. E5 copied for the next call, the walk stopped before E6): a
 * slice's copies are answered as they were copied, a later slice sees the
 * references as they stand. Where the reference the walk stopped at is gone
 * it goes on after the last one it copied; where both are gone it has lost
 * its place, and the BrowseNext after says so. */
TEST_F(BrowseTranslate, ReferencesRemovedBetweenCallsAreSeenWhenTheirSliceIsCopied) {
    ASSERT_EQ(sc(m_app->setMaxBrowseContinuationPoints(10)), cGood);
    struct Case {
        const char* name;
        std::vector<unsigned int> removed;               // the components removed after the Browse
        std::vector<std::vector<unsigned int>> pieces;  // of each call, the components answered
        unsigned int lastStatus;
    };
    const std::vector<Case> cases = {
        {"nothing removed", {}, {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}, {9}}, cGood},
        {"one of the copied slice: answered from its copy", {4}, {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}, {9}}, cGood},
        {"the one the walk stopped at", {6}, {{0, 1, 2}, {3, 4, 5}, {7, 8, 9}}, cGood},
        {"a later one", {8}, {{0, 1, 2}, {3, 4, 5}, {6, 7, 9}}, cGood},
        {"the one it stopped at and the last one copied", {5, 6}, {{0, 1, 2}, {3, 4, 5}, {}},
         OpcUa_BadContinuationPointInvalid},
    };
    for (size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.name);
        const unsigned int node = 30000 + static_cast<unsigned int>(k);
        const unsigned int first = 31000 + 100 * static_cast<unsigned int>(k);
        ObjectPointer<S::Object> folder = folderOf(node, first, 10);
        const std::vector<Piece> pieces = browseToTheEnd(description(node, 0, 47, false, 0, 63), 3, [&] {
            for (unsigned int i : c.removed) {
                ObjectPointer<S::BaseNode> child(m_nodes.at(m_nodes.size() - 10 + i).get());
                EXPECT_EQ(sc(folder->removeReferenceTo(child, Velquin::Statics::ReferenceTypeId_HasComponent)),
                          cGood);
            }
        });
        ASSERT_EQ(pieces.size(), c.pieces.size());
        for (size_t i = 0; i < pieces.size(); ++i) {
            SCOPED_TRACE("piece " + std::to_string(i));
            std::vector<std::string> expected;
            for (unsigned int index : c.pieces[i]) expected.push_back(IdTexts(first + index, 1)[0]);
            EXPECT_EQ(Ids(pieces, i), expected);
            const bool last = i + 1 == pieces.size();
            EXPECT_EQ(pieces[i].status, last ? c.lastStatus : cGood);
            EXPECT_EQ(pieces[i].point, !last);
        }
        EXPECT_EQ(m_session->getContinuationPointCount(0), 0u) << "no point is left";
    }
}

/* Components added and removed on another thread while the folder is
 * browsed seven at a time: each slice is found and copied under the
 * lifetime lock (ThreadSanitizer reports a walk of the references without
 * it), and the sixty components that stay are each answered once, in order,
 * whatever the others did. */
TEST_F(BrowseTranslate, SlicesAreCopiedUnderTheLifetimeLockWhileReferencesChange) {
    ASSERT_EQ(sc(m_app->setMaxBrowseContinuationPoints(10)), cGood);
    ObjectPointer<S::Object> folder = folderOf(40000, 40001, 60);
    std::vector<ObjectPointer<S::Object>> extra;
    for (unsigned int i = 0; i < 20; ++i) extra.push_back(object(41001 + i, "X" + std::to_string(i)));
    std::atomic<bool> done{false};
    std::atomic<int> rounds{0};
    std::thread churn([&] {
        while (!done) {
            for (const ObjectPointer<S::Object>& x : extra)
                folder->addReference(Velquin::Statics::ReferenceTypeId_HasComponent, x.get());
            for (const ObjectPointer<S::Object>& x : extra)
                folder->removeReferenceTo(ObjectPointer<S::BaseNode>(x.get()),
                                          Velquin::Statics::ReferenceTypeId_HasComponent);
            ++rounds;
        }
    });
    const std::vector<std::string> stable = IdTexts(40001, 60);
    for (int browseRound = 0; browseRound < 20 || rounds.load() < 2; ++browseRound) {
        SCOPED_TRACE("browse " + std::to_string(browseRound));
        const std::vector<Piece> pieces = browseToTheEnd(description(40000, 0, 47, false, 0, 63), 7);
        std::vector<std::string> seen;
        for (size_t i = 0; i < pieces.size(); ++i) {
            const bool last = i + 1 == pieces.size();
            if (last && pieces[i].status == static_cast<unsigned int>(OpcUa_BadContinuationPointInvalid)) continue;
            EXPECT_EQ(pieces[i].status, cGood);
            for (const std::string& id : Ids(pieces, i))
                if (std::find(stable.begin(), stable.end(), id) != stable.end()) seen.push_back(id);
        }
        EXPECT_EQ(seen, stable);
        if (HasFailure()) break;
    }
    done = true;
    churn.join();
    EXPECT_EQ(m_session->getContinuationPointCount(0), 0u);
}

// ---------------------------------------------------------------- TranslateBrowsePathsToNodeIds

TEST_F(BrowseTranslate, TranslateTable) {
    struct Case {
        const char* name;
        unsigned int start;
        std::vector<Step> steps;
        unsigned int status;
        std::vector<unsigned int> targets;
    };
    const std::vector<Case> cases = {
        {"one step to a component", 5000, {{false, "C3"}}, cGood, {5004}},
        {"two matches at the first step, one target each, in that order", 6000, {{false, "X"}, {false, "Leaf"}},
         cGood, {6003, 6004}},
        {"two nodes reaching the same target give it once", 6000, {{false, "X"}, {false, "Shared"}}, cGood, {6005}},
        {"back up an inverse step to the parent, once", 6000, {{false, "X"}, {true, "A"}}, cGood, {6000}},
        {"no match at step 2", 6000, {{false, "X"}, {false, "Nothing"}}, OpcUa_BadNoMatch, {}},
        {"an empty last name", 6000, {{false, "X"}, {false, ""}}, OpcUa_BadBrowseNameInvalid, {}},
        {"an empty first name", 6000, {{false, ""}, {false, "Leaf"}}, OpcUa_BadBrowseNameInvalid, {}},
        {"an unknown starting node", 4999, {{false, "X"}}, OpcUa_BadNodeIdUnknown, {}},
        {"no elements: the adapter's status is kept", 6000, {}, OpcUa_BadNothingToDo, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectTranslated(c.start, c.steps, c.status, c.targets);
    }
}

/* A path that goes down to the two X and back up to A, ten times: each set
 * holds each node once, so it stays under the limit and ends at A alone.
 * With the limit below the two X of the first step: BadTooManyMatches. */
TEST_F(BrowseTranslate, AlternatingPathsStayUnderTheMatchLimit) {
    EXPECT_EQ(S::TranslateBrowsePathsToNodeIdsTransaction::getMaxMatches(), 1000u) << "the default";
    std::vector<Step> path;
    for (int i = 0; i < 10; ++i) {
        path.push_back({false, "X"});
        path.push_back({true, "A"});
    }
    struct Case {
        unsigned int limit;
        unsigned int status;
        std::vector<unsigned int> targets;
    };
    const std::vector<Case> cases = {{1000, cGood, {6000}}, {2, cGood, {6000}}, {1, OpcUa_BadTooManyMatches, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE("limit " + std::to_string(c.limit));
        ASSERT_EQ(sc(S::TranslateBrowsePathsToNodeIdsTransaction::setMaxMatches(c.limit)), cGood);
        expectTranslated(6000, path, c.status, c.targets);
    }
    EXPECT_EQ(sc(S::TranslateBrowsePathsToNodeIdsTransaction::setMaxMatches(0)),
              static_cast<unsigned int>(OpcUa_BadInvalidArgument));
    EXPECT_EQ(S::TranslateBrowsePathsToNodeIdsTransaction::getMaxMatches(), 1u) << "unchanged";
    ASSERT_EQ(sc(S::TranslateBrowsePathsToNodeIdsTransaction::setMaxMatches(1000)), cGood);
}

}  // namespace

}  // namespace browse_translate_test
