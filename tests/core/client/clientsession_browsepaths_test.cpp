// The client session's composite view operations over a scripted stack
// adapter: the reference type cache filled from the server's hierarchy (and
// bounded against the server's answers), one node browsed over its pages,
// browse paths given as texts or records, the refresh of the namespace
// table and the look-ups of data type descriptions.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/application/fake_client_stack.h"
#include "core/application/qxlocalizedtextmanager.h"
#include "core/client/clientsessionnodecache.h"
#include "core/client/qxclientsession.h"
#include "core/types/datavaluestruct.h"
#include "core/types/diagnosticinfostruct.h"
#include "core/types/qxdictionary.h"
#include "core/types/qxenumerationdatatypedescription.h"
#include "core/types/qxstringtable.h"
#include "core/types/recordlist.h"
#include "core/types/servicestructs.h"
#include "qx_memory.h"
#include "qx_statics.h"
#include "qx_workitemprocessor.h"
#include "utils/log_capture.h"
#include "test_status.h"

namespace clientsession_browsepaths_test {

namespace {

tagEnumStatusCode St(unsigned int value) { return static_cast<tagEnumStatusCode>(value); }

bool Logged(LogCapture& log, const std::string& text) {
    for (const CapturedRecord& r : log.records())
        if (r.message.find(text) != std::string::npos) return true;
    return false;
}

NodeIdStruct Numeric(unsigned int id, unsigned short ns = 0) {
    NodeIdStruct n;
    n.setNumeric_API(ns, id);
    return n;
}

/* The view services and the Read of a server scripted per node: the
 * references below each node (by its text form) in server order, handed out
 * in pages of pageSize through continuation points ("node|offset"). Every
 * call is noted with whether the state lock was held. */
class ScriptedView : public FakeClientStack {
public:
    struct Child {
        std::string name;
        unsigned short ns;
        unsigned int id;
        std::string display = "";  // none when empty
    };
    std::map<std::string, std::vector<Child>> tree;
    unsigned int pageSize = 0;  // 0: everything in the Browse answer
    bool endless = false;       // every BrowseNext hands out one more point
    int browseResults = 1;      // results in a Browse answer
    int browseDiagnostics = 0;  // diagnostic infos in a Browse answer
    int failBrowseNextAt = 0;   // the BrowseNext (from 1) that answers failStatus
    tagEnumStatusCode failStatus = St(OpcUa_BadContinuationPointInvalid);
    tagEnumStatusCode browseStatus = St(OpcUa_Good);
    // Stops for loops that would not end: Browse and BrowseNext calls past these counts fail.
    size_t browseStop = 500;
    size_t browseNextStop = 100;

    std::vector<BrowseDescriptionStruct> browsed;
    std::vector<bool> releases;  // per BrowseNext: the release flag
    // Whether a round trip went out with the state lock held (it must not: timers of every session wait for it).
    bool stateLockEverHeld = false;

    // Translate: the paths sent, and how many results come back (-1: one per path).
    std::vector<BrowsePathStruct> sentPaths;
    int translateResults = -1;
    int translateDiagnostics = 0;
    tagEnumStatusCode translateStatus = St(OpcUa_Good);

    // Read of the NamespaceArray, when readShape is set.
    std::string readShape;  // "strings", "scalar", "ints", "none", "two"
    std::vector<std::string> readTable;
    tagEnumStatusCode readValueStatus = St(OpcUa_Good);
    std::vector<std::string> reads;  // "ns=0;i=2255 13 ts=3 h=0"

    tagEnumStatusCode clientSyncBrowse(QxClientSession* session, unsigned int, const ViewDescriptionStruct* view, int,
                                       int count, const BrowseDescriptionStruct* nodes, QxStringTable*,
                                       DiagnosticInfoStruct*, int* resultCount, BrowseResultStruct** results,
                                       int* diagnosticInfoCount, DiagnosticInfoStruct** diagnosticInfos) override {
        *resultCount = 0;
        *results = nullptr;
        *diagnosticInfoCount = 0;
        *diagnosticInfos = nullptr;
        stateLockEverHeld |= session->getStateLock().isOwnedByCurrentThread();
        if (view == nullptr || count != 1) return St(OpcUa_BadInvalidArgument);
        browsed.push_back(nodes[0]);
        if (browsed.size() > browseStop) return St(OpcUa_BadTooManyOperations);
        if (QxStatusIsBad(browseStatus)) return browseStatus;
        *results = Records<BrowseResultStruct>(browseResults);
        *resultCount = browseResults;
        if (browseResults > 0) page((*results)[0], nodes[0].m_nodeId.toString(), 0);
        *diagnosticInfos = Records<DiagnosticInfoStruct>(browseDiagnostics);
        *diagnosticInfoCount = browseDiagnostics;
        return St(OpcUa_Good);
    }
    tagEnumStatusCode clientSyncBrowseNext(QxClientSession* session, unsigned int, int count,
                                           const ByteStringStruct* points, bool release, QxStringTable*,
                                           DiagnosticInfoStruct*, int* resultCount, BrowseResultStruct** results,
                                           int* diagnosticInfoCount, DiagnosticInfoStruct** diagnosticInfos) override {
        *resultCount = 0;
        *results = nullptr;
        *diagnosticInfoCount = 0;
        *diagnosticInfos = nullptr;
        stateLockEverHeld |= session->getStateLock().isOwnedByCurrentThread();
        if (count != 1) return St(OpcUa_BadInvalidArgument);
        releases.push_back(release);
        if (releases.size() > browseNextStop) return St(OpcUa_BadTooManyOperations);
        if (failBrowseNextAt == static_cast<int>(releases.size())) return failStatus;
        const std::string point(reinterpret_cast<const char*>(points[0].getData()), points[0].getLength());
        const size_t bar = point.rfind('|');
        *results = Records<BrowseResultStruct>(1);
        *resultCount = 1;
        if (!release) page((*results)[0], point.substr(0, bar), std::stoul(point.substr(bar + 1)));
        return St(OpcUa_Good);
    }
    tagEnumStatusCode clientTranslateBrowsePathsToNodeIds(QxClientSession*, unsigned int, int count,
                                                          const BrowsePathStruct* const* paths, QxStringTable*,
                                                          DiagnosticInfoStruct*, int* resultCount,
                                                          BrowsePathResultStruct** results, int* diagnosticInfoCount,
                                                          DiagnosticInfoStruct** diagnosticInfos) override {
        *resultCount = 0;
        *results = nullptr;
        *diagnosticInfoCount = 0;
        if (diagnosticInfos != nullptr) *diagnosticInfos = nullptr;
        for (int i = 0; i < count; ++i) sentPaths.push_back(*paths[i]);
        if (QxStatusIsBad(translateStatus)) return translateStatus;
        // Each result has one target: the path's starting node, so that the order shows.
        const int n = translateResults < 0 ? count : translateResults;
        *results = Records<BrowsePathResultStruct>(n);
        for (int i = 0; i < n; ++i) {
            BrowsePathTargetStruct target;
            target.m_targetId.set(paths[i < count ? i : 0]->m_startingNode);
            (*results)[i].addTarget(target);
        }
        *resultCount = n;
        if (diagnosticInfos != nullptr && translateDiagnostics > 0) {
            *diagnosticInfos = Records<DiagnosticInfoStruct>(translateDiagnostics);
            // Each names its place in the answer, so that the order shows.
            for (int i = 0; i < translateDiagnostics; ++i) (*diagnosticInfos)[i].m_symbolicId = 100 + i;
            *diagnosticInfoCount = translateDiagnostics;
        }
        return St(OpcUa_Good);
    }
    tagEnumStatusCode clientSyncRead(QxClientSession* session, unsigned int returnDiagnostics, double maxAge,
                                     tagEnumTimestampsToReturn timestamps, int count, const ReadValueIdStruct* nodes,
                                     QxStringTable* stringTable, DiagnosticInfoStruct* serviceDiagnostics,
                                     int* resultCount, DataValueStruct** results, int* diagnosticInfoCount,
                                     DiagnosticInfoStruct** diagnosticInfos, unsigned int requestHandle) override {
        if (readShape.empty() || !session->isConnected_API())
            return FakeClientStack::clientSyncRead(session, returnDiagnostics, maxAge, timestamps, count, nodes,
                                                   stringTable, serviceDiagnostics, resultCount, results,
                                                   diagnosticInfoCount, diagnosticInfos, requestHandle);
        stateLockEverHeld |= session->getStateLock().isOwnedByCurrentThread();
        *resultCount = 0;
        *results = nullptr;
        *diagnosticInfoCount = 0;
        *diagnosticInfos = nullptr;
        reads.push_back(nodes[0].m_nodeId.toString() + " " + std::to_string(nodes[0].m_attributeId) + " ts=" +
                        std::to_string(static_cast<int>(timestamps)) + " h=" + std::to_string(requestHandle) +
                        " n=" + std::to_string(count));
        if (readShape == "failed") return St(OpcUa_BadTimeout);
        const int n = readShape == "none" ? 0 : readShape == "two" ? 2 : 1;
        *results = Records<DataValueStruct>(n);
        *resultCount = n;
        for (int i = 0; i < n; ++i) {
            DataValueStruct& v = (*results)[i];
            v.m_statusCode = readValueStatus;
            if (readShape == "scalar") {
                v.m_value.setString(readTable.empty() ? "" : readTable[0].c_str());
            } else if (readShape == "ints") {
                const int numbers[] = {1, 2};
                v.m_value.setInt32Array(numbers, 2);
            } else {
                v.m_value.setStringArray(readTable);
            }
        }
        return St(OpcUa_Good);
    }

private:
    template <typename Record>
    static Record* Records(int n) {
        if (n <= 0) return nullptr;
        Record* r = static_cast<Record*>(QxAllocateMemoryInitialized(static_cast<size_t>(n) * sizeof(Record)));
        for (int i = 0; i < n; ++i) new (&r[i]) Record();
        return r;
    }
    // The references of node from offset on, one page of them, and the point to the next page.
    void page(BrowseResultStruct& result, const std::string& node, size_t offset) {
        const std::vector<Child>& children = tree[node];
        const size_t end = pageSize == 0 ? children.size() : std::min(children.size(), offset + pageSize);
        // Filled in place: answers of thousands of references stay quick.
        result.m_references = Records<ReferenceDescriptionStruct>(static_cast<int>(end - offset));
        result.m_noOfReferences = static_cast<unsigned int>(end - offset);
        for (size_t i = offset; i < end; ++i) {
            ReferenceDescriptionStruct& r = result.m_references[i - offset];
            r.m_browseName.setNameAndIndex_API(children[i].name.c_str(), children[i].ns);
            r.m_nodeId.m_nodeId.setNumeric_API(0, children[i].id);
            r.m_isForward = 1;
            if (!children[i].display.empty()) r.m_displayName.defineTranslation_API(children[i].display, "en", 0);
        }
        if (end < children.size() || endless) {
            const std::string point = node + "|" + std::to_string(end);
            result.setContinuationPoint(static_cast<unsigned int>(point.size()),
                                        reinterpret_cast<const unsigned char*>(point.data()));
        }
    }
};

class ClientSessionBrowsePaths : public ::testing::Test {
protected:
    void SetUp() override {
        // What the library's start makes: the data type lock and the localized text manager.
        if (s_dataTypeLock == nullptr) s_dataTypeLock = m_ownTypeLock = new NaltoUtil::Sync();
        if (QxLocalizedTextManager::instance() == nullptr) {
            ASSERT_EQ(code(QxLocalizedTextManager::create()), OpcUa_Good);
            m_ownTexts = true;
        }
        m_stack = new ScriptedView();
        m_scope.install(m_stack.get());
        m_processor.reset(new WorkItemProcessor());
        ASSERT_EQ(code(m_processor->start()), OpcUa_Good);
        m_session = new QxClientSession(nullptr, m_processor.get());
        m_session->setActualState(QxClientSession::SessionStateConnected);
    }
    void TearDown() override {
        m_processor->stop();
        m_processor->wait(5000);
        m_processor.reset();
        m_session->clear();
        m_session = nullptr;
        m_stack = nullptr;
        m_scope.restore();
        if (m_ownTexts) QxLocalizedTextManager::destroy();
        if (m_ownTypeLock != nullptr) {
            s_dataTypeLock = nullptr;
            delete m_ownTypeLock;
        }
    }
    ScriptedView& stack() { return *m_stack; }
    // The standard hierarchy's top as a server would answer it, with a duplicate name and a cycle.
    void scriptHierarchy() {
        stack().tree["i=31"] = {{"HierarchicalReferences", 0, 33}, {"NonHierarchicalReferences", 0, 32}};
        stack().tree["i=33"] = {{"HasChild", 0, 34}, {"Organizes", 0, 35}};
        stack().tree["i=34"] = {{"Aggregates", 0, 44}, {"HasSubtype", 0, 45}};
        stack().tree["i=44"] = {{"HasComponent", 0, 47}};
        // A server whose answers loop back to a supertype.
        stack().tree["i=47"] = {{"Loop", 2, 33}};
        // The second "HasChild" is met later (depth first) and loses.
        stack().tree["i=32"] = {{"HasTypeDefinition", 0, 40}, {"HasChild", 0, 9001}};
    }
    std::vector<std::string> browsedNodes() {
        std::vector<std::string> out;
        for (const BrowseDescriptionStruct& b : stack().browsed) out.push_back(b.m_nodeId.toString());
        return out;
    }
    // The text translation with the paths given; the results are kept in m_results.
    tagEnumStatusCode translate(std::vector<const char*> relative, std::vector<const char*> starts) {
        release();
        return m_session->translateBrowsePathToNodeIds_API(
            0, static_cast<unsigned int>(relative.size()), relative.data(), static_cast<unsigned int>(starts.size()),
            starts.data(), nullptr, nullptr, &m_resultCount, &m_results, &m_diagnosticsCount, &m_diagnostics);
    }
    void release() {
        RecordList::Release(m_resultCount, m_results);
        RecordList::Release(m_diagnosticsCount, m_diagnostics);
    }

    KwCmnPointer<ScriptedView> m_stack;
    ScriptedStackScope m_scope;
    std::unique_ptr<WorkItemProcessor> m_processor;
    KwCmnPointer<QxClientSession> m_session;
    NaltoUtil::Sync* m_ownTypeLock = nullptr;
    bool m_ownTexts = false;
    unsigned int m_resultCount = 0, m_diagnosticsCount = 0;
    BrowsePathResultStruct* m_results = nullptr;
    DiagnosticInfoStruct* m_diagnostics = nullptr;

public:
    ~ClientSessionBrowsePaths() override { release(); }
};

// ---------------------------------------------------------------- the reference type cache

TEST_F(ClientSessionBrowsePaths, TheCacheFollowsTheHierarchyOnceEachFirstNameWinsAndACycleEnds) {
    scriptHierarchy();
    ClientSessionNodeCache cache(m_session.get());
    // Each node browsed once, depth first in server order: the loop back to i=33 is not followed again.
    EXPECT_EQ(browsedNodes(), (std::vector<std::string>{"i=31", "i=33", "i=34", "i=44", "i=47", "i=45", "i=35",
                                                         "i=32", "i=40", "i=9001"}));
    EXPECT_EQ(cache.browseCount(), 10u);
    const BrowseDescriptionStruct& asked = stack().browsed[0];
    EXPECT_EQ(asked.m_browseDirection, 0);
    EXPECT_TRUE(asked.m_referenceTypeId == Numeric(45));
    EXPECT_EQ(asked.m_includeSubtypes, 1);
    EXPECT_EQ(asked.m_nodeClassMask, 0u);
    EXPECT_EQ(asked.m_resultMask, 63u);
    EXPECT_FALSE(stack().stateLockEverHeld);

    const struct {
        const char* name;
        unsigned short ns;
        unsigned int id;  // 0: not cached
    } cases[] = {{"References", 0, 31}, {"HasChild", 0, 34},     {"HasComponent", 0, 47}, {"Loop", 2, 33},
                 {"HasTypeDefinition", 0, 40}, {"Loop", 0, 0}, {"NoSuchRef", 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NodeIdStruct found;
        found.setString_API(3, "stale");
        const tagEnumStatusCode status = cache.findNode(QualifiedNameStruct(c.name, c.ns), found);
        if (c.id == 0) {
            EXPECT_EQ(code(status), OpcUa_BadNodeIdUnknown);
            EXPECT_TRUE(found.isNull_API());
        } else {
            EXPECT_EQ(code(status), OpcUa_Good);
            EXPECT_TRUE(found == Numeric(c.id)) << found.toString();
        }
    }
}

TEST_F(ClientSessionBrowsePaths, TheCacheWalkStopsAtItsDepthAndBrowseLimits) {
    // A chain of fresh ids (no cycle) and a wide fan: each limit is what stops the walk.
    for (unsigned int i = 31; i < 131; ++i) stack().tree["i=" + std::to_string(i)] = {{"C" + std::to_string(i), 0, i + 1}};
    for (unsigned int i = 0; i < 50; ++i) stack().tree["i=31"].push_back({"F" + std::to_string(i), 0, 5000 + i});
    // The names cached stop one beyond the browses: a server's long answers hold no more memory than that.
    const struct {
        unsigned int depth, browses;
        size_t expected, names;
        const char* log;
    } cases[] = {{4, 1000, 4 + 50, 1 + 4 + 50, "The reference type hierarchy is deeper than 4"},
                 {64, 7, 7, 8, "The caching of nodes stopped after 7 Browse calls"},
                 {64, 20, 20, 21, "The caching of nodes stopped at 21 names, one more than its 20 Browse calls"},
                 {0, 0, 1, 2, "The reference type hierarchy is deeper than 1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.log);
        stack().browsed.clear();
        LogCapture log;
        m_session->setNodeCacheLimits(c.depth, c.browses);
        ClientSessionNodeCache cache(m_session.get());
        EXPECT_EQ(stack().browsed.size(), c.expected);
        EXPECT_EQ(cache.size(), c.names);
        EXPECT_TRUE(Logged(log, c.log));
        NodeIdStruct found;
        EXPECT_EQ(code(cache.findNode(QualifiedNameStruct("C31", 0), found)), OpcUa_Good);
    }
    unsigned int depth = 0, browses = 0;
    m_session->getNodeCacheLimits(depth, browses);
    EXPECT_EQ(depth, 1u);
    EXPECT_EQ(browses, 1u);
}

TEST_F(ClientSessionBrowsePaths, TheCacheWalkHoldsOneAnswerAtATimeAndLogsEachLimitOnce) {
    /* A hostile server: every reference has the same name, so the names
     * never fill, and every answer is large. The walk holds one answer and
     * the ids it will still browse, not every answer on its way down, and a
     * limit met by thousands of references is one record. */
    const unsigned int wide = 3000;
    const auto same = [&](unsigned int first) {
        std::vector<ScriptedView::Child> children;
        for (unsigned int k = 0; k < wide; ++k) children.push_back({"Same", 0, first == 0 ? 31 : first + k});
        return children;
    };
    const struct {
        const char* name;
        unsigned int depth, browses;
        bool chain;  // a chain 40 deep, each answer also pointing back wide times; else one wide fan of fresh nodes
        size_t browsed;
        const char* log;
    } cases[] = {
        {"a deep chain of large answers ending in a wide fan", 16, 100, true, 16,
         "The reference type hierarchy is deeper than 16"},
        {"a wide fan of fresh nodes", 64, 10, false, 10, "The caching of nodes stopped after 10 Browse calls"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stack().tree.clear();
        stack().browsed.clear();
        if (c.chain) {
            for (unsigned int i = 31; i < 71; ++i) {
                std::vector<ScriptedView::Child> children = same(0);
                children.insert(children.begin(), {"C" + std::to_string(i), 0, i + 1});
                stack().tree["i=" + std::to_string(i)] = children;
            }
            // At the depth limit: thousands of fresh nodes the walk may not browse.
            const std::vector<ScriptedView::Child> fan = same(100000);
            std::vector<ScriptedView::Child>& last = stack().tree["i=" + std::to_string(31 + c.depth - 1)];
            last.insert(last.end(), fan.begin(), fan.end());
        } else {
            stack().tree["i=31"] = same(100000);
        }
        size_t largest = 0;
        for (const auto& node : stack().tree) largest = std::max(largest, node.second.size());
        LogCapture log;
        m_session->setNodeCacheLimits(c.depth, c.browses);
        ClientSessionNodeCache cache(m_session.get());
        EXPECT_EQ(stack().browsed.size(), c.browsed);
        EXPECT_LE(cache.mostHeld(), largest + c.browses);
        size_t errors = 0, limit = 0;
        for (const CapturedRecord& r : log.records()) {
            if (r.level != NaltoUtil::TraceLevel::Error) continue;
            ++errors;
            if (r.message.find(c.log) != std::string::npos) ++limit;
        }
        EXPECT_EQ(limit, 1u);
        EXPECT_EQ(errors, 1u);
        NodeIdStruct found;
        EXPECT_EQ(code(cache.findNode(QualifiedNameStruct("Same", 0), found)), OpcUa_Good);
    }
}

TEST_F(ClientSessionBrowsePaths, AFailedBrowseIsLoggedAndANullSessionLeavesTheCacheEmpty) {
    ClientSessionNodeCache none(nullptr);
    EXPECT_EQ(none.size(), 0u);
    EXPECT_TRUE(stack().browsed.empty());

    LogCapture log;
    stack().browseStatus = St(OpcUa_BadTimeout);
    ClientSessionNodeCache cache(m_session.get());
    EXPECT_EQ(cache.size(), 1u);  // References alone
    EXPECT_TRUE(Logged(log, "The Browse service failed during the caching of nodes: BadTimeout"));
    EXPECT_EQ(code(cache.addNodeBranch(NodeIdStruct(), Numeric(45))), OpcUa_Good);
    EXPECT_EQ(stack().browsed.size(), 1u);
}

// ---------------------------------------------------------------- one node browsed to the end

TEST_F(ClientSessionBrowsePaths, BrowseNodeAppendsEveryPageInOrderWithoutTheStateLock) {
    for (unsigned int i = 0; i < 7; ++i) stack().tree["ns=2;i=1"].push_back({"V" + std::to_string(i), 2, 100 + i});
    stack().pageSize = 3;  // three pages: 3, 3, 1
    BrowseDescriptionStruct node;
    node.m_nodeId.setNumeric_API(2, 1);
    unsigned int count = 99;
    ReferenceDescriptionStruct* references = nullptr;
    ASSERT_EQ(code(m_session->browseNode_API(nullptr, &node, &count, &references)), OpcUa_Good);
    ASSERT_EQ(count, 7u);
    for (unsigned int i = 0; i < count; ++i) {
        EXPECT_STREQ(references[i].m_browseName.getName(), ("V" + std::to_string(i)).c_str());
        EXPECT_TRUE(references[i].m_nodeId.m_nodeId == Numeric(100 + i));
    }
    RecordList::Release(count, references);
    EXPECT_EQ(stack().browsed.size(), 1u);
    EXPECT_EQ(stack().releases, (std::vector<bool>{false, false}));
    EXPECT_FALSE(stack().stateLockEverHeld);
}

TEST_F(ClientSessionBrowsePaths, BrowseNodeRefusesWrongAnswersAndBoundsAnEndlessServer) {
    for (unsigned int i = 0; i < 4; ++i) stack().tree["i=85"].push_back({"R" + std::to_string(i), 0, 200 + i});
    struct Case {
        const char* what;
        std::function<void(ScriptedView&)> script;
        unsigned int status, count, browseNexts;
        const char* log;
    } cases[] = {
        {"no result", [](ScriptedView& s) { s.browseResults = 0; }, OpcUa_BadInvalidArgument, 0, 0,
         "Browse returned more than one or zero browse results but exactly one was expected"},
        {"two results", [](ScriptedView& s) { s.browseResults = 2; }, OpcUa_BadInvalidArgument, 0, 0,
         "Browse returned more than one or zero browse results but exactly one was expected"},
        {"diagnostics", [](ScriptedView& s) { s.browseDiagnostics = 1; }, OpcUa_BadInvalidArgument, 0, 0,
         "Browse returned DiagnosticInfos but none were requested"},
        {"service fails", [](ScriptedView& s) { s.browseStatus = St(OpcUa_BadTimeout); }, OpcUa_BadTimeout, 0, 0,
         ""},
        // What came before a failing BrowseNext is handed out with its status.
        {"second page fails", [](ScriptedView& s) { s.pageSize = 1, s.failBrowseNextAt = 2; },
         OpcUa_BadContinuationPointInvalid, 2, 2, ""},
        // Three rounds allowed; the fourth point is given back and nothing handed out.
        {"endless", [](ScriptedView& s) { s.pageSize = 1, s.endless = true; }, OpcUa_BadUnknownResponse, 0, 4,
         "still has a continuation point after 3 BrowseNext rounds; the point is released"},
    };
    m_session->setMaxBrowseNextRounds(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        stack().browsed.clear();
        stack().releases.clear();
        stack().browseResults = 1;
        stack().browseDiagnostics = 0;
        stack().browseStatus = St(OpcUa_Good);
        stack().pageSize = 0;
        stack().endless = false;
        stack().failBrowseNextAt = 0;
        c.script(stack());
        LogCapture log;
        BrowseDescriptionStruct node;
        node.m_nodeId.setNumeric_API(0, 85);
        ViewDescriptionStruct view;
        unsigned int count = 99;
        ReferenceDescriptionStruct* references = nullptr;
        EXPECT_EQ(code(m_session->browseNode_API(&view, &node, &count, &references)), c.status);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(references == nullptr, c.count == 0);
        RecordList::Release(count, references);
        EXPECT_EQ(stack().releases.size(), c.browseNexts);
        if (std::string(c.what) == "endless") {
            EXPECT_TRUE(stack().releases.back());
        }
        if (c.log[0] != '\0') {
            EXPECT_TRUE(Logged(log, c.log));
        }
    }
    EXPECT_EQ(m_session->getMaxBrowseNextRounds(), 3u);
    m_session->setMaxBrowseNextRounds(0);
    EXPECT_EQ(m_session->getMaxBrowseNextRounds(), 1u);

    unsigned int count = 0;
    ReferenceDescriptionStruct* references = nullptr;
    BrowseDescriptionStruct node;
    EXPECT_EQ(code(m_session->browseNode_API(nullptr, &node, nullptr, &references)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(m_session->browseNode_API(nullptr, &node, &count, nullptr)), OpcUa_BadInvalidArgument);
}

/* The pages of one browse together are bounded by a count of references and by their bytes: each page is bounded
 * only by the message size, so 256 rounds of full pages made one call hold gigabytes, and a server that sizes its
 * names makes a few references as large. Past either bound the server's point is given back and nothing is handed
 * out; exactly the count bound is taken. */
TEST_F(ClientSessionBrowsePaths, BrowseNodeBoundsTheReferencesOfAllPages) {
    const unsigned long long cDefaultBytes = QxClientSession::cMaxBrowseBytes;
    const struct {
        const char* what;
        size_t pageSize;
        unsigned int maxReferences;
        unsigned long long maxBytes;
        size_t nameLength, displayLength;  // 0: short names "R<i>", no display names
        unsigned int status, count;
        std::vector<bool> browseNexts;  // the release flag of each BrowseNext sent
        const char* setting;            // the bound the refusal names
    } cases[] = {
        {"the first page is over", 0, 3, cDefaultBytes, 0, 0, OpcUa_BadTooManyMatches, 0, {}, "setMaxBrowseReferences"},
        {"the first page is over and has a point", 3, 2, cDefaultBytes, 0, 0, OpcUa_BadTooManyMatches, 0, {true},
         "setMaxBrowseReferences"},
        {"a later page is over", 1, 2, cDefaultBytes, 0, 0, OpcUa_BadTooManyMatches, 0, {false, false, true},
         "setMaxBrowseReferences"},
        {"exactly the bound", 1, 4, cDefaultBytes, 0, 0, OpcUa_Good, 4, {false, false, false}, ""},
        // Four references of about 8 KB each, far below the count bound.
        {"long names: the first page is over the bytes", 0, 1000000, 20000, 8000, 0, OpcUa_BadTooManyMatches, 0, {},
         "setMaxBrowseBytes"},
        {"long names: a later page is over the bytes", 1, 1000000, 20000, 8000, 0, OpcUa_BadTooManyMatches, 0,
         {false, false, true}, "setMaxBrowseBytes"},
        // The texts of display names are kept by the text manager, not the records, and count as well.
        {"long display names: a later page is over the bytes", 1, 1000000, 20000, 0, 15000, OpcUa_BadTooManyMatches,
         0, {false, true}, "setMaxBrowseBytes"},
        {"long names within the bytes", 1, 1000000, cDefaultBytes, 8000, 8000, OpcUa_Good, 4, {false, false, false},
         ""},
        // 0 is the smallest bound, not none: even short names are over it.
        {"no bytes", 0, 1000000, 0, 0, 0, OpcUa_BadTooManyMatches, 0, {}, "setMaxBrowseBytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<ScriptedView::Child>& children = stack().tree["i=85"];
        children.clear();
        for (unsigned int i = 0; i < 4; ++i) {
            const std::string index = std::to_string(i);
            children.push_back({c.nameLength == 0 ? "R" + index : index + std::string(c.nameLength, 'n'), 0, 200 + i,
                                c.displayLength == 0 ? "" : index + std::string(c.displayLength, 'd')});
        }
        stack().browsed.clear();
        stack().releases.clear();
        stack().pageSize = c.pageSize;
        m_session->setMaxBrowseReferences(c.maxReferences);
        m_session->setMaxBrowseBytes(c.maxBytes);
        LogCapture log;
        BrowseDescriptionStruct node;
        node.m_nodeId.setNumeric_API(0, 85);
        unsigned int count = 99;
        ReferenceDescriptionStruct* references = nullptr;
        EXPECT_EQ(code(m_session->browseNode_API(nullptr, &node, &count, &references)), c.status);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(references == nullptr, count == 0);
        for (unsigned int i = 0; i < count && i < children.size(); ++i) {
            EXPECT_EQ(references[i].m_browseName.getName(), children[i].name);
            std::string text, locale;
            EXPECT_EQ(code(references[i].m_displayName.getTranslation(text, locale)), OpcUa_Good);
            EXPECT_EQ(text, children[i].display);
        }
        RecordList::Release(count, references);
        EXPECT_EQ(stack().releases, c.browseNexts);
        for (const char* setting : {"setMaxBrowseReferences", "setMaxBrowseBytes"}) {
            EXPECT_EQ(Logged(log, std::string("the session's ") + setting + "; nothing is handed out"),
                      std::string(setting) == c.setting)
                << setting;
        }
    }
    m_session->setMaxBrowseReferences(0);
    EXPECT_EQ(m_session->getMaxBrowseReferences(), 1u);
    m_session->setMaxBrowseReferences(QxClientSession::cMaxBrowseReferences);
    m_session->setMaxBrowseBytes(0);
    EXPECT_EQ(m_session->getMaxBrowseBytes(), 1u);
    m_session->setMaxBrowseBytes(QxClientSession::cMaxBrowseBytes);
    EXPECT_EQ(m_session->getMaxBrowseBytes(), 64ull * 1024 * 1024);
}

// ---------------------------------------------------------------- browse paths as texts

TEST_F(ClientSessionBrowsePaths, TextPathsResolveNamesAndSendOnlyWhatParsed) {
    scriptHierarchy();
    struct Case {
        std::vector<const char*> relative, starts;
        std::vector<unsigned int> statuses;  // per path; Good ones carry their start as target
        size_t sent;
    } cases[] = {
        {{"/Objects", "<HasChild>x", "<#HasComponent>y"}, {"i=84", "ns=2;s=a", "i=85"}, {0, 0, 0}, 3},
        // A failure in each position, of the start and of the relative path.
        {{"/a", "/b", "/c"}, {"x=1", "i=2", "i=3"}, {OpcUa_BadNodeIdInvalid, 0, 0}, 2},
        {{"/a", "/b", "/c"}, {"i=1", "nonsense", "i=3"}, {0, OpcUa_BadNodeIdInvalid, 0}, 2},
        {{"/a", "/b", "<NoSuchRef>X"}, {"i=1", "i=2", "i=3"}, {0, 0, OpcUa_BadNoMatch}, 2},
        {{"Objects", "/b", nullptr}, {"i=1", "i=2", "i=3"}, {OpcUa_BadInvalidArgument, 0, OpcUa_BadInvalidArgument},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.starts[1]);
        stack().sentPaths.clear();
        LogCapture log;
        ASSERT_EQ(code(translate(c.relative, c.starts)), OpcUa_Good);
        EXPECT_EQ(stack().sentPaths.size(), c.sent);
        ASSERT_EQ(m_resultCount, c.relative.size());
        for (size_t i = 0; i < c.statuses.size(); ++i) {
            EXPECT_EQ(m_results[i].m_statusCode, c.statuses[i]) << i;
            if (c.statuses[i] != 0) {
                EXPECT_EQ(m_results[i].m_noOfTargets, 0u);
                const bool startBad = c.statuses[i] == OpcUa_BadNodeIdInvalid;
                EXPECT_TRUE(Logged(log, std::string(startBad ? "Unable to parse the starting node: "
                                                             : "Unable to parse the relative path: ") +
                                            (startBad ? c.starts[i] : (c.relative[i] ? c.relative[i] : ""))));
                continue;
            }
            ASSERT_EQ(m_results[i].m_noOfTargets, 1u);
            NodeIdStruct start;
            NodeIdStruct::parse(c.starts[i], start);
            EXPECT_TRUE(m_results[i].m_targets[0].m_targetId.m_nodeId == start) << i;
        }
    }
    // The first case's paths as the server got them: the names resolved against its hierarchy.
    stack().sentPaths.clear();
    ASSERT_EQ(code(translate({"/Objects", "<HasChild>x", "<#HasComponent>y.z"}, {"i=84", "ns=2;s=a", "i=85"})),
              OpcUa_Good);
    ASSERT_EQ(stack().sentPaths.size(), 3u);
    const RelativePathElementStruct& child = stack().sentPaths[1].m_relativePath.m_elements[0];
    EXPECT_TRUE(child.m_referenceTypeId == Numeric(34));
    EXPECT_EQ(child.m_includeSubtypes, 1);
    const RelativePathStruct& component = stack().sentPaths[2].m_relativePath;
    ASSERT_EQ(component.m_noOfElements, 2u);
    EXPECT_TRUE(component.m_elements[0].m_referenceTypeId == Numeric(47));
    EXPECT_EQ(component.m_elements[0].m_includeSubtypes, 0);
    EXPECT_TRUE(component.m_elements[1].m_referenceTypeId == Numeric(44));
}

/* The reference type cache is a Browse of every reference type of the server:
 * only a path that names one ("<HasChild>") needs it, so a call whose paths
 * name none makes no Browse at all, and one that does walks the hierarchy once
 * for all its paths. */
TEST_F(ClientSessionBrowsePaths, TextPathsBrowseTheHierarchyOnlyWhenOneNamesAReferenceType) {
    scriptHierarchy();
    const struct {
        const char* name;
        std::vector<const char*> relative, starts;
        size_t browses;
    } cases[] = {
        {"hierarchical and aggregate steps", {"/Objects.Server", "/2:Demo/3:Value"}, {"i=84", "i=85"}, 0},
        {"a path that does not parse", {"Objects"}, {"i=84"}, 0},
        {"one path of two names a type", {"/Objects", "<HasChild>x"}, {"i=84", "i=85"}, 10},
        {"two paths name types", {"<HasChild>x", "<!HasComponent>y"}, {"i=84", "i=85"}, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stack().browsed.clear();
        ASSERT_EQ(code(translate(c.relative, c.starts)), OpcUa_Good);
        EXPECT_EQ(stack().browsed.size(), c.browses);
        ASSERT_EQ(m_resultCount, c.relative.size());
    }
}

/* The server's diagnostics follow the paths it was sent; where some paths did not parse, they are spread into
 * the caller's order with the results (they stayed in the server's order, so a path's diagnostics described
 * another path), an empty record for a path not sent. */
TEST_F(ClientSessionBrowsePaths, TextPathsDiagnosticsFollowTheirPathsWhereSomeDidNotParse) {
    scriptHierarchy();
    const struct {
        const char* name;
        std::vector<const char*> relative, starts;
        int given;                  // diagnostics the server answers for the paths it was sent
        std::vector<int> expected;  // symbolic id per caller's path; -1 the empty record
    } cases[] = {
        {"the middle one fails", {"/a", "x", "/c"}, {"i=1", "i=2", "i=3"}, 2, {100, -1, 101}},
        {"the first one fails", {"x", "/b", "/c"}, {"i=1", "i=2", "i=3"}, 2, {-1, 100, 101}},
        {"fewer diagnostics than paths sent", {"/a", "x", "/c"}, {"i=1", "i=2", "i=3"}, 1, {100, -1, -1}},
        {"every path parses", {"/a", "/b"}, {"i=1", "i=2"}, 2, {100, 101}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stack().translateDiagnostics = c.given;
        ASSERT_EQ(code(translate(c.relative, c.starts)), OpcUa_Good);
        ASSERT_EQ(m_resultCount, c.relative.size());
        ASSERT_EQ(m_diagnosticsCount, c.expected.size());
        ASSERT_NE(m_diagnostics, nullptr);
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(m_diagnostics[i].m_symbolicId, c.expected[i]) << i;
            if (c.expected[i] < 0) {
                EXPECT_TRUE(m_diagnostics[i].isNull()) << i;
            }
        }
    }
    stack().translateDiagnostics = 0;
}

TEST_F(ClientSessionBrowsePaths, TextPathsArgumentsEmptyCallsAllFailuresAndWrongCounts) {
    const char* relative[] = {"/a", "/b", "/c"};
    const char* starts[] = {"i=1", "i=2", "i=3"};
    unsigned int n = 0, m = 0;
    BrowsePathResultStruct* results = nullptr;
    DiagnosticInfoStruct* diagnostics = nullptr;
    QxClientSession& s = *m_session;
    EXPECT_EQ(code(s.translateBrowsePathToNodeIds_API(0, 2, relative, 3, starts, nullptr, nullptr, &n, &results, &m,
                                                      &diagnostics)),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(s.translateBrowsePathToNodeIds_API(0, 3, relative, 3, starts, nullptr, nullptr, nullptr, &results,
                                                      &m, &diagnostics)),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(s.translateBrowsePathToNodeIds_API(0, 3, relative, 3, starts, nullptr, nullptr, &n, nullptr, &m,
                                                      &diagnostics)),
              OpcUa_BadInvalidArgument);
    {
        LogCapture log;
        EXPECT_EQ(code(s.translateBrowsePathToNodeIds_API(0, 0, relative, 0, starts, nullptr, nullptr, &n, &results,
                                                          &m, &diagnostics)),
                  OpcUa_BadNothingToDo);
        EXPECT_EQ(code(s.translateBrowsePathToNodeIds_API(0, 3, nullptr, 3, starts, nullptr, nullptr, &n, &results,
                                                          &m, &diagnostics)),
                  OpcUa_BadNothingToDo);
        EXPECT_TRUE(Logged(log, "Service called without any BrowsePath elements."));
    }
    EXPECT_TRUE(stack().browsed.empty());

    // Every path unparsable: no call, Good, a result per path.
    ASSERT_EQ(code(translate({"x", "y"}, {"i=1", "i=2"})), OpcUa_Good);
    EXPECT_TRUE(stack().sentPaths.empty());
    ASSERT_EQ(m_resultCount, 2u);
    EXPECT_EQ(m_diagnosticsCount, 0u);
    EXPECT_EQ(m_results[1].m_statusCode, static_cast<unsigned int>(OpcUa_BadInvalidArgument));

    // A server that answers another number of results than paths sent: nothing handed out.
    for (int answered : {1, 3}) {
        SCOPED_TRACE(answered);
        stack().translateResults = answered;
        stack().translateDiagnostics = 2;
        LogCapture log;
        EXPECT_EQ(code(translate({"/a", "x", "/c"}, {"i=1", "i=2", "i=3"})), OpcUa_BadUnknownResponse);
        EXPECT_EQ(m_resultCount, 0u);
        EXPECT_EQ(m_results, nullptr);
        EXPECT_EQ(m_diagnosticsCount, 2u);
        EXPECT_TRUE(Logged(log, "Server returned a wrong number of BrowseResults!"));
    }
    stack().translateResults = -1;
    stack().translateDiagnostics = 0;
    stack().translateStatus = St(OpcUa_BadTooManyOperations);
    EXPECT_EQ(code(translate({"/a"}, {"i=1"})), OpcUa_BadTooManyOperations);
    EXPECT_EQ(m_resultCount, 0u);
}

TEST_F(ClientSessionBrowsePaths, RecordPathsPassThroughAndAnEmptyCallIsNothingToDo) {
    BrowsePathStruct a, b;
    a.m_startingNode.setNumeric_API(0, 84);
    b.m_startingNode.setNumeric_API(0, 85);
    const BrowsePathStruct* paths[] = {&a, &b};
    unsigned int n = 9, m = 9;
    BrowsePathResultStruct* results = nullptr;
    DiagnosticInfoStruct* diagnostics = nullptr;
    {
        LogCapture log;
        EXPECT_EQ(code(m_session->translateBrowsePathToNodeIds2_API(0, 0, paths, nullptr, nullptr, &n, &results, &m,
                                                                    &diagnostics)),
                  OpcUa_BadNothingToDo);
        EXPECT_EQ(n, 0u);
        n = 9;
        EXPECT_EQ(code(m_session->translateBrowsePathToNodeIds2_API(0, 2, nullptr, nullptr, nullptr, &n, &results, &m,
                                                                    &diagnostics)),
                  OpcUa_BadNothingToDo);
        EXPECT_EQ(n, 0u);
        EXPECT_TRUE(Logged(log, "Service called without any BrowsePath elements."));
    }
    EXPECT_EQ(code(m_session->translateBrowsePathToNodeIds2_API(0, 2, paths, nullptr, nullptr, &n, nullptr, &m,
                                                                &diagnostics)),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(m_session->translateBrowsePathToNodeIds2_API(0x80000000u, 2, paths, nullptr, nullptr, &n, &results,
                                                                &m, &diagnostics)),
              OpcUa_BadInvalidArgument);
    ASSERT_EQ(code(m_session->translateBrowsePathToNodeIds2_API(0, 2, paths, nullptr, nullptr, &n, &results, &m,
                                                                &diagnostics)),
              OpcUa_Good);
    ASSERT_EQ(n, 2u);
    EXPECT_TRUE(results[1].m_targets[0].m_targetId.m_nodeId == Numeric(85));
    EXPECT_TRUE(stack().browsed.empty());  // no cache for records
    RecordList::Release(n, results);
}

// ---------------------------------------------------------------- the namespace table

TEST_F(ClientSessionBrowsePaths, TheNamespaceTableChangesOnlyOnAStringArray) {
    const std::vector<std::string> before = {"http://opcfoundation.org/UA/", "urn:before"};
    stack().readShape = "strings";
    stack().readTable = before;
    ASSERT_EQ(code(m_session->updateNamespaceTable_API()), OpcUa_Good);
    ASSERT_EQ(m_session->getNamespaceTable(), before);
    EXPECT_EQ(stack().reads, (std::vector<std::string>{"i=2255 13 ts=3 h=0 n=1"}));
    EXPECT_FALSE(stack().stateLockEverHeld);

    const struct {
        const char* shape;
        unsigned int valueStatus, status;
    } failures[] = {
        {"scalar", 0, OpcUa_BadUnexpectedError}, {"ints", 0, OpcUa_BadUnexpectedError},
        {"none", 0, OpcUa_BadUnexpectedError},   {"two", 0, OpcUa_BadUnexpectedError},
        {"strings", 0x40000000u, 0x40000000u},   {"strings", OpcUa_BadNotReadable, OpcUa_BadNotReadable},
        {"failed", 0, OpcUa_BadTimeout},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(std::string(f.shape) + " " + std::to_string(f.valueStatus));
        stack().readShape = f.shape;
        stack().readValueStatus = St(f.valueStatus);
        stack().readTable = {"urn:other"};
        EXPECT_EQ(code(m_session->updateNamespaceTable_API()), f.status);
        EXPECT_EQ(m_session->getNamespaceTable(), before);
    }

    // The same URI twice keeps both positions, so that indexes match the server's.
    stack().readShape = "strings";
    stack().readValueStatus = St(OpcUa_Good);
    stack().readTable = {"http://opcfoundation.org/UA/", "urn:twice", "urn:twice", "urn:third"};
    ASSERT_EQ(code(m_session->updateNamespaceTable_API()), OpcUa_Good);
    EXPECT_EQ(m_session->getNamespaceTable(), stack().readTable);
    QxStringTable* table = m_session->getNamespaceTable_API();
    ASSERT_NE(table, nullptr);
    std::string entry;
    EXPECT_EQ(code(table->getEntry_API(3, entry)), OpcUa_Good);
    EXPECT_EQ(entry, "urn:third");
    EXPECT_EQ(table->getSize(), 4u);
    table->release();

    // Not connected: the Read's refusal, the table unchanged.
    m_session->setActualState(QxClientSession::SessionStateDisconnected);
    EXPECT_EQ(code(m_session->updateNamespaceTable_API()), OpcUa_BadInvalidState);
    EXPECT_EQ(m_session->getNamespaceTable().size(), 4u);
}

// ---------------------------------------------------------------- data type descriptions

KwCmnPointer<QxDictionary> Dictionary(const char* uri, std::vector<std::pair<const char*, unsigned int>> types) {
    KwCmnPointer<QxDictionary> d(new QxDictionary());
    d->setNamespaceUri(uri);
    for (const auto& t : types) {
        KwCmnPointer<QxDataTypeDescription> description(new QxEnumerationDataTypeDescription());
        description->setName(t.first);
        description->setDataTypeId(Numeric(t.second));
        d->addDataTypeDescription(description);
    }
    return d;
}

TEST_F(ClientSessionBrowsePaths, DescriptionsAreFoundThroughTheNamespaceTableAndTheFirstDictionaryWins) {
    NodeIdStruct* ids = reinterpret_cast<NodeIdStruct*>(1);
    unsigned long long count = 9;
    // No dictionaries: nothing found, and no ids.
    EXPECT_TRUE(m_session->getDataTypeDescription(nullptr).isNull());
    const NodeIdStruct someType = Numeric(5001, 1);
    EXPECT_TRUE(m_session->getDataTypeDescription(&someType).isNull());
    ASSERT_EQ(code(m_session->getDataTypeDescriptionNodeIds_API(&ids, &count)), OpcUa_Good);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(ids, nullptr);
    EXPECT_EQ(code(m_session->getDataTypeDescriptionNodeIds_API(nullptr, &count)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(m_session->addDataTypeDictionary(KwCmnPointer<QxDictionary>())), OpcUa_BadInvalidArgument);

    stack().readShape = "strings";
    stack().readTable = {"http://opcfoundation.org/UA/", "urn:a"};
    ASSERT_EQ(code(m_session->updateNamespaceTable_API()), OpcUa_Good);
    ASSERT_EQ(code(m_session->addDataTypeDictionary(Dictionary("urn:a", {{"First", 5001}, {"Other", 5002}}))),
              OpcUa_Good);
    ASSERT_EQ(code(m_session->addDataTypeDictionary(Dictionary("urn:a", {{"Second", 5001}}))), OpcUa_Good);
    ASSERT_EQ(code(m_session->addDataTypeDictionary(Dictionary("urn:missing", {{"Lost", 7}}))), OpcUa_Good);

    KwCmnPointer<QxDataTypeDescription> found = m_session->getDataTypeDescription(&someType);
    ASSERT_FALSE(found.isNull());
    EXPECT_EQ(found->getName(), "First");
    QxDataTypeDescription* handed = m_session->getDataTypeDescription_API(&someType);
    ASSERT_EQ(handed, found.get());
    handed->release();
    const NodeIdStruct beyond = Numeric(5001, 2), wrongIndex = Numeric(5001, 0);
    EXPECT_TRUE(m_session->getDataTypeDescription(&beyond).isNull());
    EXPECT_TRUE(m_session->getDataTypeDescription(&wrongIndex).isNull());

    ASSERT_EQ(code(m_session->getDataTypeDescriptionNodeIds_API(&ids, &count)), OpcUa_Good);
    ASSERT_EQ(count, 3u);
    EXPECT_TRUE(ids[0] == Numeric(5001, 1));
    EXPECT_TRUE(ids[1] == Numeric(5002, 1));
    EXPECT_TRUE(ids[2] == Numeric(7, 0xFFFF));  // a URI the table lacks
    unsigned int n = static_cast<unsigned int>(count);
    RecordList::Release(n, ids);
    std::map<NodeIdStruct, KwCmnPointer<QxDataTypeDescription>, NodeIdStruct_less> all;
    ASSERT_EQ(code(m_session->getDataTypeDescriptions(all)), OpcUa_Good);
    EXPECT_EQ(all[Numeric(5001, 1)]->getName(), "First");
}

}  // namespace

}  // namespace clientsession_browsepaths_test
