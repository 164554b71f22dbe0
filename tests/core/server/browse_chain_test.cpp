// Browse through a handler that follows the standard model's references with a
// small maximum: BrowseNext chains until no point is left, each reference once.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/application/qxapplication.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverbasenode.h"
#include "core/server/qxserverbrowsetransaction.h"
#include "core/server/qxserverreferenceiterator.h"
#include "core/server/qxservertranslatebrowsepathstransaction.h"
#include "core/stackadapter/foundationstack.h"
#include "core/stackadapter/serverresponserecord.h"
#include "core/types/recordlist.h"
#include "core/types/structhelpers.h"
#include "nalto_thread.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"
#include "stack/core/stack_test_support.h"
#include "tests/utils/test_service_application.h"
#include "test_status.h"

namespace browse_chain_test {

namespace {

using App = TestServiceApplication;
// Only the address is used, as the context handed to each transaction.
int g_stackContext;

// Builds the application, the address space root and an activated session for each test, and takes
// them down again. The transactions answer through TestServiceApplication, whose records the tests
// read once start() has returned.
class BrowseChain : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(code(Statics::init()), OpcUa_Good);
        // The lock is static and may already exist. m_ownSync remembers whether this fixture made
        // it, so TearDown deletes no lock that belongs to someone else.
        if (QxServerDataTransaction::m_TransactionSync == nullptr) {
            QxServerDataTransaction::m_TransactionSync = new NaltoUtil::Sync();
            m_ownSync = true;
        }
        m_app = new QxApplication();
        QxApplication::m_instance = m_app.get();
        StructHelpers::CopyString(m_app->getDescriptionHandle_API()->m_applicationUri, "urn:test:browse");
        m_root = QxServerAddressSpaceRoot::instance();
        ASSERT_EQ(code(m_root->initialize(true)), OpcUa_Good);
        TestServiceApplication::install();
        m_session = new QxServerSession();
        m_session->setActivated(true);
    }
    void TearDown() override {
        TestServiceApplication::uninstall();
        std::vector<KwCmnPointer<QxServerContinuationPoint>> removed;
        // The session hands its points over in the vector. Clearing that releases these references
        // while the session and the root still exist.
        m_session->removeAllContinuationPoints(removed);
        removed.clear();
        m_session = nullptr;
        // The fixture gives up its own reference before the root is destroyed.
        m_root = nullptr;
        QxServerAddressSpaceRoot::destroy();
        QxApplication::m_instance = nullptr;
        m_app = nullptr;
        if (m_ownSync) {
            delete QxServerDataTransaction::m_TransactionSync;
            QxServerDataTransaction::m_TransactionSync = nullptr;
        }
        Statics::uninit();
    }
    // Copies the bytes, so a point outlives the result it came from. An empty vector means that
    // the server left no point and the node is finished.
    static std::vector<unsigned char> bytesOf(const ByteStringStruct& b) {
        return std::vector<unsigned char>(b.getData(), b.getData() + b.getLength());
    }

    // Declared first, so it is constructed before the other members and destroyed after them.
    StackTest::StackUp m_stack;
    bool m_ownSync = false;
    KwCmnPointer<QxApplication> m_app;
    KwCmnPointer<QxServerAddressSpaceRoot> m_root;
    KwCmnPointer<QxServerSession> m_session;
};

TEST_F(BrowseChain, BrowseNextChainsUntilNoPointIsLeftEachReferenceOnce) {
    KwCmnPointer<QxServerBrowseTransaction> t =
        new QxServerBrowseTransaction(m_session.get(), nullptr, &g_stackContext, 1, nullptr, 0, 0);
    // The 2 is the maximum of references per node in one answer, small enough to force
    // continuation points.
    t->setTransactionParameters(ViewDescriptionStruct(), 2);
    for (unsigned int id : {84u, 85u}) {
        KwCmnPointer<QxServerBrowseRequest> r = new QxServerBrowseRequest(t.get());
        BrowseDescriptionStruct d;
        d.m_nodeId.setNumeric_API(0, id);
        // 2 asks for both directions, which is why the keys below include m_isForward besides the
        // target and the reference type.
        d.m_browseDirection = 2;
        r->setStatusCode_API(r->setRequestDetails(&d));
        t->addRequest(r.get());
    }
    ASSERT_EQ(code(t->start()), 0u);
    ASSERT_EQ(App::records().size(), 1u);
    // The set swallows repeats while total counts every reference received, so the two sizes
    // differ as soon as one reference arrives twice.
    std::vector<std::set<std::string>> seen(2);
    size_t total[2] = {0, 0};
    std::vector<std::vector<unsigned char>> points(2);
    for (size_t i = 0; i < 2; ++i) {
        const BrowseResultStruct r = App::records()[0].browseResults[i];
        ASSERT_EQ(r.m_statusCode, 0u);
        EXPECT_LE(r.m_noOfReferences, 2u);
        for (unsigned int k = 0; k < r.m_noOfReferences; ++k) {
            seen[i].insert(r.m_references[k].m_nodeId.toString() + r.m_references[k].m_referenceTypeId.toString() +
                           std::to_string(r.m_references[k].m_isForward));
            ++total[i];
        }
        points[i] = bytesOf(r.m_continuationPoint);
    }
    // The limit of 100 rounds, at most 200 further references per node, ends a chain that would
    // never finish; the check for empty points after the loop then fails.
    for (int round = 0; round < 100 && (!points[0].empty() || !points[1].empty()); ++round) {
        KwCmnPointer<QxServerBrowseNextTransaction> n =
            new QxServerBrowseNextTransaction(m_session.get(), nullptr, &g_stackContext, 2, nullptr, 0, 0);
        // Finished nodes send no request, so result positions shift. Once points[0] is empty,
        // results[0] belongs to node 1, and which[0] holds that 1.
        std::vector<size_t> which;
        for (size_t i = 0; i < 2; ++i) {
            if (points[i].empty()) continue;
            KwCmnPointer<QxServerBrowseNextRequest> r = new QxServerBrowseNextRequest(n.get());
            OpcUa_ByteString b;
            // The length is fixed, so the points must be four bytes long. Data borrows the
            // vector's buffer, and points[i] is replaced only after the transaction has run.
            b.Length = 4;
            b.Data = points[i].data();
            r->setStatusCode_API(r->setRequestDetails(&b));
            n->addRequest(r.get());
            which.push_back(i);
        }
        ASSERT_EQ(code(n->start()), 0u);
        // Each transaction adds a record, so the newest answer is the last one.
        const std::vector<BrowseResultStruct> results = App::records().back().browseResults;
        // Must hold before the loop, which uses one index for both vectors.
        ASSERT_EQ(results.size(), which.size());
        for (size_t k = 0; k < which.size(); ++k) {
            ASSERT_EQ(results[k].m_statusCode, 0u);
            EXPECT_LE(results[k].m_noOfReferences, 2u);
            for (unsigned int m = 0; m < results[k].m_noOfReferences; ++m) {
                seen[which[k]].insert(results[k].m_references[m].m_nodeId.toString() +
                                      results[k].m_references[m].m_referenceTypeId.toString() +
                                      std::to_string(results[k].m_references[m].m_isForward));
                ++total[which[k]];
            }
            // Each answer replaces the point just used, either with the next one or with nothing,
            // which ends this node's chain.
            points[which[k]] = bytesOf(results[k].m_continuationPoint);
        }
    }
    EXPECT_TRUE(points[0].empty() && points[1].empty());
    // Followed to the end, the chains must leave no point behind in the session.
    EXPECT_EQ(m_session->getContinuationPointCount(QxServerContinuationPoint::Browse), 0u);
    for (size_t i = 0; i < 2; ++i) {
        // The first answer held at most two references, so more than two proves that BrowseNext
        // delivered some.
        EXPECT_GT(total[i], 2u);
        EXPECT_EQ(seen[i].size(), total[i]);  // no reference twice
    }
}

// Runs a path of 100000 hops to show that the length exhausts nothing and ends in an ordinary
// answer. Objects can be reached from node 84, but repeating the name leads to no target, hence
// BadNoMatch.
TEST_F(BrowseChain, LongRelativePathThroughTranslateDoesNotOverflow) {
    KwCmnPointer<QxServerTranslateBrowsePathsToNodeIdsTransaction> t =
        new QxServerTranslateBrowsePathsToNodeIdsTransaction(m_session.get(), nullptr, &g_stackContext, 1, nullptr,
                                                             0, 0);
    BrowsePathStruct path;
    path.m_startingNode.setNumeric_API(0, 84);
    // Filled in place: appending one by one copies the list each time.
    const unsigned int count = 100000;
    path.m_relativePath.m_elements = RecordList::Allocate<RelativePathElementStruct>(count);
    ASSERT_NE(path.m_relativePath.m_elements, nullptr);
    // The count has to match the allocation, since it tells readers how far the array goes.
    path.m_relativePath.m_noOfElements = count;
    const QualifiedNameStruct name("Objects", 0);
    for (unsigned int i = 0; i < count; ++i) path.m_relativePath.m_elements[i].m_targetName.set(name);
    KwCmnPointer<QxServerTranslateBrowsePathsToNodeIdsRequest> r = new QxServerTranslateBrowsePathsToNodeIdsRequest(t.get());
    r->setStatusCode_API(r->setRequestDetails(&path));
    t->addRequest(r.get());
    const uint64_t start = NaltoUtil::Timer::currentTickCount64();
    ASSERT_EQ(code(t->start()), 0u);
    // The time is printed but not checked, so a slow machine cannot fail the test.
    printf("Translate of 100000 elements: %llu ms\n",
           static_cast<unsigned long long>(NaltoUtil::Timer::currentTickCount64() - start));
    const std::vector<ServerResponseRecord> records = App::records();
    ASSERT_EQ(records.size(), 1u);
    ASSERT_EQ(records[0].browsePathResults.size(), 1u);
    EXPECT_EQ(records[0].browsePathResults[0].m_statusCode, static_cast<unsigned int>(OpcUa_BadNoMatch));
}

TEST_F(BrowseChain, TranslateAnswersTheTargets) {
    KwCmnPointer<QxServerTranslateBrowsePathsToNodeIdsTransaction> t =
        new QxServerTranslateBrowsePathsToNodeIdsTransaction(m_session.get(), nullptr, &g_stackContext, 1, nullptr,
                                                             0, 0);
    BrowsePathStruct path;
    path.m_startingNode.setNumeric_API(0, 84);  // Root / Objects / Server
    RelativePathElementStruct objects, server;
    objects.m_targetName.set(QualifiedNameStruct("Objects", 0));
    server.m_targetName.set(QualifiedNameStruct("Server", 0));
    // Order matters: each element is looked up from the node that the previous one reached, so
    // Objects has to come before Server.
    path.m_relativePath.addElement(&objects);
    path.m_relativePath.addElement(&server);
    KwCmnPointer<QxServerTranslateBrowsePathsToNodeIdsRequest> r = new QxServerTranslateBrowsePathsToNodeIdsRequest(t.get());
    r->setStatusCode_API(r->setRequestDetails(&path));
    t->addRequest(r.get());
    ASSERT_EQ(code(t->start()), 0u);
    const std::vector<ServerResponseRecord> records = App::records();
    ASSERT_EQ(records.size(), 1u);
    const BrowsePathResultStruct& result = records[0].browsePathResults.at(0);
    EXPECT_EQ(result.m_statusCode, 0u);
    // Stops the test before m_targets[0] is read from an empty list. The target, 2253, is the
    // standard id of the Server object.
    ASSERT_EQ(result.m_noOfTargets, 1u);
    EXPECT_EQ(result.m_targets[0].m_targetId.m_nodeId.getNumeric(), 2253u);
}

}  // namespace

}  // namespace browse_chain_test
