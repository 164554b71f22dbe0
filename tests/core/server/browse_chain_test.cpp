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

namespace {

unsigned int code(tagEnumStatusCode status) { return static_cast<unsigned int>(status); }
int g_stackContext;
std::vector<ServerResponseRecord> g_records;
void sink(const ServerResponseRecord& record) { g_records.push_back(record); }

/* Answers one browse step: the references of node from offset on, at most
 * max of them (0: all); a point whose context is the next offset when more
 * are left. */
void browseStep(QxServerBrowseBaseRequest* request, QxServerBaseNode* node, int direction, unsigned int max,
                unsigned int offset, QxServerBrowseContinuationPoint* existing) {
    QxServerReferenceIterator* it = node->getReferenceIterator_API(static_cast<tagEnumBrowseDirection>(direction),
                                                                   nullptr, true, 0, 0x3F);
    std::vector<ReferenceDescriptionStruct> found;
    for (unsigned int i = 0; it != nullptr && !it->isEnd_API(); ++i, it->moveNext_API())
        if (i >= offset && (max == 0 || found.size() < max)) found.push_back(*it->getReferenceDescriptionHandle_API());
    const unsigned int total = it != nullptr ? it->getCount() : 0;
    if (it != nullptr) it->release();
    std::vector<const ReferenceDescriptionStruct*> pointers;
    for (const ReferenceDescriptionStruct& r : found) pointers.push_back(&r);
    request->setReferences_API(static_cast<unsigned int>(pointers.size()), pointers.data());
    const unsigned int next = offset + static_cast<unsigned int>(found.size());
    if (next < total) {
        const unsigned char bytes[4] = {static_cast<unsigned char>(next), static_cast<unsigned char>(next >> 8),
                                        static_cast<unsigned char>(next >> 16), static_cast<unsigned char>(next >> 24)};
        if (existing != nullptr) {
            existing->setContext_API(bytes, 4);
        } else {
            QxServerBrowseContinuationPoint* point = nullptr;
            request->createContinuationPoint_API(&point);
            point->setContext_API(bytes, 4);
            request->setContinuationPoint_API(point);
            point->release();
        }
    } else if (existing != nullptr) {
        request->deleteContinuationPoint_API();
    }
}

unsigned int handleBrowse(void* handle) {
    QxServerBrowseTransaction* transaction = static_cast<QxServerBrowseTransaction*>(handle);
    unsigned int count = 0;
    QxServerBrowseRequest** requests = nullptr;
    transaction->getRequests_API(&count, &requests);
    for (unsigned int i = 0; i < count; ++i) {
        QxServerBaseNode* node = nullptr;
        if (QxStatusIsBad(requests[i]->getStatusCode_API()) || QxStatusIsBad(requests[i]->getNodeToBrowse_API(&node)))
            requests[i]->setStatusCode_API(QxStatus(OpcUa_BadNodeIdUnknown));
        else browseStep(requests[i], node, requests[i]->getBrowseDirection_API(),
                        transaction->getRequestedMaxReferencesPerNode_API(), 0, nullptr);
        if (node != nullptr) node->release();
        requests[i]->complete_API();
        requests[i]->release();
    }
    QxFreeMemory(requests);
    return 0;
}

unsigned int handleBrowseNext(void* handle) {
    QxServerBrowseNextTransaction* transaction = static_cast<QxServerBrowseNextTransaction*>(handle);
    unsigned int count = 0;
    QxServerBrowseNextRequest** requests = nullptr;
    transaction->getRequests_API(&count, &requests);
    for (unsigned int i = 0; i < count; ++i) {
        QxServerBrowseContinuationPoint* point = nullptr;
        if (!QxStatusIsBad(requests[i]->getStatusCode_API()) &&
            !QxStatusIsBad(requests[i]->getContinuationPoint_API(&point))) {
            const unsigned char* context = nullptr;
            QxServerBaseNode* node = nullptr;
            if (point->getContext_API(&context) == 4 && !QxStatusIsBad(point->getNodeToBrowse_API(&node))) {
                const unsigned int offset = context[0] | (context[1] << 8) | (context[2] << 16) |
                                            (static_cast<unsigned int>(context[3]) << 24);
                browseStep(requests[i], node, point->getBrowseDirection_API(),
                           point->getRequestedMaxReferencesPerNode_API(), offset, point);
                node->release();
            }
            point->release();
        }
        requests[i]->complete_API();
        requests[i]->release();
    }
    QxFreeMemory(requests);
    return 0;
}

unsigned int handleTranslate(void* handle) {
    QxServerTranslateBrowsePathsToNodeIdsTransaction* transaction =
        static_cast<QxServerTranslateBrowsePathsToNodeIdsTransaction*>(handle);
    unsigned int count = 0;
    QxServerTranslateBrowsePathsToNodeIdsRequest** requests = nullptr;
    transaction->getRequests_API(&count, &requests);
    for (unsigned int i = 0; i < count; ++i) {
        QxServerBaseNode* node = nullptr;
        if (!QxStatusIsBad(requests[i]->getStatusCode_API()) &&
            !QxStatusIsBad(requests[i]->getStartingNode_API(&node))) {
            std::list<KwCmnPointer<QxServerBaseNode>> targets;
            requests[i]->setStatusCode_API(node->translateBrowsePath(requests[i]->getBrowsePath().m_relativePath, targets));
            node->release();
        }
        requests[i]->complete_API();
        requests[i]->release();
    }
    QxFreeMemory(requests);
    return 0;
}

class BrowseChain : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(code(Statics::init()), OpcUa_Good);
        if (QxServerDataTransaction::m_TransactionSync == nullptr) {
            QxServerDataTransaction::m_TransactionSync = new NaltoUtil::Sync();
            m_ownSync = true;
        }
        m_app = new QxApplication();
        QxApplication::m_instance = m_app.get();
        StructHelpers::CopyString(m_app->getDescriptionHandle_API()->m_applicationUri, "urn:test:browse");
        m_root = QxServerAddressSpaceRoot::instance();
        ASSERT_EQ(code(m_root->initialize(true)), OpcUa_Good);
        QxServerCallbackFunctions table = {};
        table.m_QxSBrowseTransactionHandleRequests = &handleBrowse;
        table.m_QxSBrowseNextTransactionHandleRequests = &handleBrowseNext;
        table.m_QxSTranslateBrowsePathsToNodeIdsTransactionHandleRequests = &handleTranslate;
        QxServerAdvise(&table);
        FoundationStack::setServerResponseSink(&sink);
        g_records.clear();
        m_session = new QxServerSession();
        m_session->setActivated(true);
    }
    void TearDown() override {
        QxServerCallbackFunctions table = {};
        QxServerAdvise(&table);
        FoundationStack::setServerResponseSink(nullptr);
        g_records.clear();
        std::vector<KwCmnPointer<QxServerContinuationPoint>> removed;
        m_session->removeAllContinuationPoints(removed);
        removed.clear();
        m_session = nullptr;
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
    static std::vector<unsigned char> bytesOf(const ByteStringStruct& b) {
        return std::vector<unsigned char>(b.getData(), b.getData() + b.getLength());
    }

    StackTest::StackUp m_stack;
    bool m_ownSync = false;
    KwCmnPointer<QxApplication> m_app;
    KwCmnPointer<QxServerAddressSpaceRoot> m_root;
    KwCmnPointer<QxServerSession> m_session;
};

TEST_F(BrowseChain, BrowseNextChainsUntilNoPointIsLeftEachReferenceOnce) {
    KwCmnPointer<QxServerBrowseTransaction> t =
        new QxServerBrowseTransaction(m_session.get(), nullptr, &g_stackContext, 1, nullptr, 0, 0);
    t->setTransactionParameters(ViewDescriptionStruct(), 2);
    for (unsigned int id : {84u, 85u}) {
        KwCmnPointer<QxServerBrowseRequest> r = new QxServerBrowseRequest(t.get());
        BrowseDescriptionStruct d;
        d.m_nodeId.setNumeric_API(0, id);
        d.m_browseDirection = 2;
        r->setStatusCode_API(r->setRequestDetails(&d));
        t->addRequest(r.get());
    }
    ASSERT_EQ(code(t->start()), 0u);
    ASSERT_EQ(g_records.size(), 1u);
    std::vector<std::set<std::string>> seen(2);
    size_t total[2] = {0, 0};
    std::vector<std::vector<unsigned char>> points(2);
    for (size_t i = 0; i < 2; ++i) {
        const BrowseResultStruct& r = g_records[0].browseResults[i];
        ASSERT_EQ(r.m_statusCode, 0u);
        EXPECT_LE(r.m_noOfReferences, 2u);
        for (unsigned int k = 0; k < r.m_noOfReferences; ++k) {
            seen[i].insert(r.m_references[k].m_nodeId.toString() + r.m_references[k].m_referenceTypeId.toString() +
                           std::to_string(r.m_references[k].m_isForward));
            ++total[i];
        }
        points[i] = bytesOf(r.m_continuationPoint);
    }
    for (int round = 0; round < 100 && (!points[0].empty() || !points[1].empty()); ++round) {
        KwCmnPointer<QxServerBrowseNextTransaction> n =
            new QxServerBrowseNextTransaction(m_session.get(), nullptr, &g_stackContext, 2, nullptr, 0, 0);
        std::vector<size_t> which;
        for (size_t i = 0; i < 2; ++i) {
            if (points[i].empty()) continue;
            KwCmnPointer<QxServerBrowseNextRequest> r = new QxServerBrowseNextRequest(n.get());
            OpcUa_ByteString b;
            b.Length = 4;
            b.Data = points[i].data();
            r->setStatusCode_API(r->setRequestDetails(&b));
            n->addRequest(r.get());
            which.push_back(i);
        }
        ASSERT_EQ(code(n->start()), 0u);
        const std::vector<BrowseResultStruct>& results = g_records.back().browseResults;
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
            points[which[k]] = bytesOf(results[k].m_continuationPoint);
        }
    }
    EXPECT_TRUE(points[0].empty() && points[1].empty());
    EXPECT_EQ(m_session->getContinuationPointCount(QxServerContinuationPoint::Browse), 0u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_GT(total[i], 2u);
        EXPECT_EQ(seen[i].size(), total[i]);  // no reference twice
    }
}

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
    path.m_relativePath.m_noOfElements = count;
    const QualifiedNameStruct name("Objects", 0);
    for (unsigned int i = 0; i < count; ++i) path.m_relativePath.m_elements[i].m_targetName.set(name);
    KwCmnPointer<QxServerTranslateBrowsePathsToNodeIdsRequest> r = new QxServerTranslateBrowsePathsToNodeIdsRequest(t.get());
    r->setStatusCode_API(r->setRequestDetails(&path));
    t->addRequest(r.get());
    const uint64_t start = NaltoUtil::Timer::currentTickCount64();
    ASSERT_EQ(code(t->start()), 0u);
    printf("Translate of 100000 elements: %llu ms\n",
           static_cast<unsigned long long>(NaltoUtil::Timer::currentTickCount64() - start));
    ASSERT_EQ(g_records.size(), 1u);
    EXPECT_EQ(g_records[0].browsePathResults.size(), 1u);
}

}  // namespace
