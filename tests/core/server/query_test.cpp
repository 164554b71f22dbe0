/* QueryFirst and QueryNext answered by the server: parsing results and
 * request errors, passes bounded by the nodes they examine, continuation
 * points, where clauses read through the application's Read handling, the
 * data to return, hostile requests, and passes paused on late reads while
 * the session closes. */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "address_space_fixture.h"
#include "core/application/qxapplication.h"
#include "core/server/likeexpression.h"
#include "core/server/qxserverdiagnosticsvariables.h"
#include "core/server/qxfilterelementbudget.h"
#include "core/server/qxserverobject.h"
#include "core/server/qxserverobjecttype.h"
#include "core/server/qxserverquerytransaction.h"
#include "core/server/qxservervariable.h"
#include "core/server/qxservervariabletype.h"
#include "core/types/recordlist.h"
#include "lifetime_lock_probe.h"
#include "filter_builder.h"
#include "nalto_thread.h"
#include "opcua_servicetypes.h"
#include "opcua_string.h"
#include "qx_statics.h"
#include "qx_workitemprocessor.h"
#include "tests/utils/log_capture.h"
#include "tests/utils/test_service_application.h"

namespace query_test {

namespace {

using namespace fb;

// Only the address of this int is used: makeQuery hands it to each transaction as an opaque
// context, and no test reads or writes the value.
int g_stackContext;
// Atomic because the callback that raises it may run on another thread than the test. SetUp puts
// it back to 0, so a test sees only the points reported since its own start.
std::atomic<int> g_pointsReported{0};
void OnPointReported(void*, unsigned int, void*) { ++g_pointsReported; }

// How many nodes one pass examines, chosen per test (0 included, which the setter refuses).
class QueryApplication : public QxApplication {
public:
    // Read anew at each call, so a test can change the limit between two passes of one query: 0
    // for the QueryFirst and 100 for the QueryNext, for example.
    unsigned int getMaxNodesToAnalyzePerQueryRequest_API() override { return maxNodes.load(); }
    // runPasses counts on this default: Root, Plant and 98 items fill exactly one pass of 100.
    std::atomic<unsigned int> maxNodes{100};
};

// Puts the process-wide MaxPathMatches back when a test is done with it.
struct PathMatchesGuard {
    // MaxPathMatches is static, so a test's value would stay in force for later tests in the
    // process. Restoring it in a destructor also covers a failed ASSERT, which returns from the
    // test early.
    ~PathMatchesGuard() { QxServerBaseNode::setMaxPathMatches(QxServerBaseNode::cDefaultMaxPathMatches); }
};

// A data description following the elements (reference type, inverse, name in namespace 2).
struct PathStep {
    // A numeric id in namespace 0. StepsData turns subtypes off, so it has to be the very type
    // that the nodes were linked with: 35 between the plant and its objects, 47 from a pump to its
    // variables.
    unsigned int referenceType;
    bool inverse;
    const char* name;
};
// Builds the path element by element instead of from text, with a direction for each step, so one
// path can climb from a pump to the plant and come down again to its neighbours.
QueryDataDescriptionStruct StepsData(const std::vector<PathStep>& steps, unsigned int attribute) {
    QueryDataDescriptionStruct d;
    RelativePathStruct& path = d.m_relativePath;
    path.m_elements = RecordList::Allocate<RelativePathElementStruct>(static_cast<unsigned int>(steps.size()));
    // The element count is a field of its own beside the array. Both come from steps.size() and
    // have to agree.
    path.m_noOfElements = static_cast<unsigned int>(steps.size());
    for (size_t i = 0; i < steps.size(); ++i) {
        RelativePathElementStruct& e = path.m_elements[i];
        e.m_referenceTypeId.setNumeric_API(0, steps[i].referenceType);
        e.m_isInverse = steps[i].inverse ? 1 : 0;
        e.m_includeSubtypes = 0;
        // Namespace 2 is where object() and variable() put their browse names; with another index
        // the step would match none of them.
        e.m_targetName = QualifiedNameStruct(steps[i].name, 2);
    }
    d.m_attributeId = attribute;
    return d;
}

// The elements of a value: an array's length, 1 for a scalar, 0 for none.
int Elements(const ValueStruct& value) {
    // Hides the difference between a lone result and an array of results: a path that ends in one
    // reference gives a scalar, which counts as 1 just like an array of length 1. Data type 0
    // marks an empty value.
    if (value.getArrayType() == ValueStruct::ArrayTypeArray) return value.getArrayLength();
    return value.getDataType() != 0 ? 1 : 0;
}

const unsigned int kPumpType = 1, kValveType = 2, kLevelType = 3;
const unsigned int kPumps = 10, kValves = 10;
// Ids in namespace 2 are kept in separate ranges: types 1 to 3, the plant 10, pumps 100 to 109,
// valves 200 to 209, speeds from 500, Open properties from 600, Shared 900 and sensors from 910.
// Nodes that a test adds itself need numbers outside these.
unsigned int Pump(unsigned int i) { return 100 + i; }
unsigned int Valve(unsigned int i) { return 200 + i; }

// A null or empty path leaves the relative path without elements, so the attribute is that of the
// candidate itself. A path text that does not parse fails the test through EXPECT, yet the
// description is still returned.
QueryDataDescriptionStruct Data(const char* path, unsigned int attribute, const char* range = nullptr) {
    QueryDataDescriptionStruct d;
    if (path != nullptr && path[0] != '\0') {
        EXPECT_EQ(code(RelativePathStruct::parse(path, d.m_relativePath, nullptr)), 0u) << path;
    }
    d.m_attributeId = attribute;
    if (range != nullptr) d.m_indexRange.parse(range);
    return d;
}

// Copies the descriptions into an array that the node type holds, so the vector passed in may be a
// temporary. Without data a match still yields a data set, only one without values.
NodeTypeDescriptionStruct Type(unsigned short ns, unsigned int id, const std::vector<QueryDataDescriptionStruct>& data = {},
                               bool subtypes = false) {
    NodeTypeDescriptionStruct t;
    t.m_typeDefinitionNode.m_nodeId.setNumeric_API(ns, id);
    t.m_includeSubTypes = subtypes ? 1 : 0;
    t.m_dataToReturn = RecordList::Allocate<QueryDataDescriptionStruct>(static_cast<unsigned int>(data.size()));
    t.m_noOfDataToReturn = static_cast<unsigned int>(data.size());
    for (size_t i = 0; i < data.size(); ++i) t.m_dataToReturn[i].set(data[i]);
    return t;
}

// An Attribute operand on a type with a browse path from the candidate.
FilterOperandStruct PathAttr(unsigned int type, const char* path, unsigned int attribute = 13) {
    // The node id names the type the path starts from. A candidate of another type, such as a
    // valve with an operand on PumpType, gets no value from it, and the where clause tests rely on
    // that to drop it.
    AttributeOperandStruct a;
    a.m_nodeId.setNumeric_API(2, type);
    RelativePathStruct::parse(path, a.m_browsePath, nullptr);
    a.m_attributeId = attribute;
    FilterOperandStruct op;
    op.setAttributeOperand_API(&a);
    return op;
}

// Holds a QueryFirst in the stack's C form, as it would arrive from a client. Pass it by
// reference: a copy would share the arrays inside r, and both destructors would clear them.
struct FirstRequest {
    explicit FirstRequest(const std::vector<NodeTypeDescriptionStruct>& types, const ContentFilterStruct& filter = {},
                          unsigned int maxDataSets = 0, const ViewDescriptionStruct& view = {}) {
        // Has to come before the fields are filled: it puts the C struct into the empty state from
        // which the later Clear can tell what there is to free.
        OpcUa_QueryFirstRequest_Initialize(&r);
        RecordList::ToStack(r.NoOfNodeTypes, r.NodeTypes, static_cast<unsigned int>(types.size()), types.data(),
                            OpcUa_NodeTypeDescription_Initialize,
                            [](const NodeTypeDescriptionStruct& t, OpcUa_NodeTypeDescription& s) { return t.get(s); });
        filter.get(r.Filter, PreferredLocales());
        view.get(r.View);
        // 0 means that the client sets no maximum, which leaves the application's own limit, if
        // there is one.
        r.MaxDataSetsToReturn = maxDataSets;
    }
    ~FirstRequest() { OpcUa_QueryFirstRequest_Clear(&r); }
    OpcUa_QueryFirstRequest r;
};

// Copies the bytes out, because tests go on using a point after they have overwritten the response
// it came in. A response without a point gives an empty vector, so loops can test for size() == 4.
std::vector<unsigned char> Bytes(const ByteStringStruct& point) {
    return std::vector<unsigned char>(point.getData(), point.getData() + point.getLength());
}

// Keeps the order of the data sets, so comparing the result with a list checks the order of the
// walk as well as which nodes matched.
std::vector<unsigned int> NodeNumbers(const std::vector<QueryDataSetStruct>& sets) {
    std::vector<unsigned int> out;
    for (const QueryDataSetStruct& s : sets) out.push_back(s.m_nodeId.m_nodeId.getNumeric());
    return out;
}

// Range(3000, 5, 8), for instance, gives 3000, 3008, 3016, 3024 and 3032: five valves that lie
// eight ids apart.
std::vector<unsigned int> Range(unsigned int first, unsigned int count, unsigned int step = 1) {
    std::vector<unsigned int> out;
    for (unsigned int i = 0; i < count; ++i) out.push_back(first + i * step);
    return out;
}

// Gives each test its own application, worker, session and small plant. makeQuery creates a
// transaction, first() and next() feed it a request and start it, and response() picks up the
// answers in the order they were recorded, whichever thread sent them.
class QueryTest : public AddressSpaceTest {
protected:
    // The order matters: the base fixture prepares the address space, then come the process-wide
    // lock, application and callbacks that transactions use, then the worker, and last the session
    // and the nodes. TearDown takes these apart again.
    void SetUp() override {
        AddressSpaceTest::SetUp();
        QxServerDataTransaction::m_TransactionSync = new NaltoUtil::Sync();
        // A raw pointer beside the counted one in m_app. TearDown clears it before the fixture,
        // and with it m_app, is destroyed.
        QxApplication::m_instance = m_app.get();
        TestServiceApplication::install();
        s_QxServerCallbacks.m_QxSSessionOnDeleteContinuationPoint = OnPointReported;
        g_pointsReported = 0;
        // ASSERT and not EXPECT: without the worker a query that reads would wait out the deadline
        // in response(). A fatal failure in SetUp makes gtest skip the test body, while TearDown
        // still runs.
        ASSERT_EQ(code(ServerWorkItemProcessor::instance()->start()), 0u);
        // The number 5 counts later: the security test gives records to session 5 as their owner,
        // and other sessions take 6 and above.
        m_session = newSession(5);
        // Types before the space, because object() looks its type up with find() and links to the
        // result.
        buildTypes();
        buildSpace();
    }
    void TearDown() override {
        // The worker goes first, before the sessions, nodes and application that its work items
        // could still use.
        ServerWorkItemProcessor::destroy();
        for (KwCmnPointer<QxServerSession>& session : m_sessions) {
            // Collects the points taken out of one session and drops them at the end of each turn,
            // while the application and the transaction lock still exist.
            std::vector<KwCmnPointer<QxServerContinuationPoint>> removed;
            session->removeAllContinuationPoints(removed);
        }
        m_sessions.clear();
        m_session = nullptr;
        m_keep.clear();
        m_pumps.clear();
        m_sensors.clear();
        TestServiceApplication::uninstall();
        QxApplication::m_instance = nullptr;
        // Deleted only after sessions and nodes have been let go. The pointer is then set to null
        // so that it does not dangle until the next SetUp replaces it.
        delete QxServerDataTransaction::m_TransactionSync;
        QxServerDataTransaction::m_TransactionSync = nullptr;
        AddressSpaceTest::TearDown();
    }

    KwCmnPointer<QxServerSession> newSession(unsigned int number) {
        KwCmnPointer<QxServerSession> session(new QxServerSession());
        session->setSessionNumber(number);
        // A session that is not activated gets no response: WorkItemAndFailedSendAreLogged turns
        // this off on purpose and finds BadSessionClosed in the log.
        session->setActivated(true);
        // Also what lets TearDown reach the session: a test may leave continuation points behind
        // in a session made here without releasing them itself.
        m_sessions.push_back(session);
        return session;
    }

    template <class Node>
    KwCmnPointer<Node> add(unsigned short ns, unsigned int number, const char* name) {
        // Id and browse name are set before the node joins the address space. m_keep then holds a
        // reference until TearDown, so a test may drop the pointer it gets back.
        KwCmnPointer<Node> n(new Node());
        n->m_nodeId.setNumeric_API(ns, number);
        QualifiedNameStruct browseName(name, ns);
        n->setBrowseName_API(&browseName);
        EXPECT_EQ(code(m_root->addNode(n.get())), OpcUa_Good) << name;
        m_keep.push_back(KwCmnPointer<QxServerBaseNode>(n.get()));
        return n;
    }
    KwCmnPointer<QxServerVariable> variable(unsigned int number, const char* name, int value, QxServerBaseNode* parent,
                                            unsigned int referenceType = 47) {
        // The value is an Int32 stored in the node before it is linked. The default reference type
        // 47 makes it a component that a path such as /2:Speed can follow; the valves' Open passes
        // 46 instead.
        KwCmnPointer<QxServerVariable> v = add<QxServerVariable>(2, number, name);
        DataValueStruct dv;
        dv.m_value.setInt32(value);
        v->setDataValue_API(&dv);
        EXPECT_EQ(link(parent, referenceType, v.get()), OpcUa_Good);
        return v;
    }
    KwCmnPointer<QxServerObject> object(unsigned int number, const char* name, QxServerBaseNode* parent,
                                        unsigned int type) {
        KwCmnPointer<QxServerObject> o = add<QxServerObject>(2, number, name);
        // Type 0 leaves the object without a type definition. The walk still visits it and counts
        // it against the pass, but a query for PumpType or ValveType does not return it; Plant and
        // the plain Items are made this way.
        if (type != 0) {
            EXPECT_EQ(link(o.get(), 40, find(2, type).get()), OpcUa_Good);
        }
        EXPECT_EQ(link(parent, 35, o.get()), OpcUa_Good);
        return o;
    }

    /* Root/Plant with ten pumps (PumpType, a Speed of LevelType holding i)
     * and ten valves (ValveType, an Open property holding i % 2). Pump 0 has
     * three Sensors (10, 11, 12) and shares Shared (42) with pump 1. */
    void buildTypes() {
        // Root and the two base types sit in namespace 0. The types are not linked below Root, so
        // they take nothing from the number of nodes a pass may examine.
        m_rootFolder = add<QxServerObject>(0, 84, "Root");
        KwCmnPointer<QxServerObjectType> baseObjectType = add<QxServerObjectType>(0, 58, "BaseObjectType");
        KwCmnPointer<QxServerVariableType> baseVariableType = add<QxServerVariableType>(0, 62, "BaseVariableType");
        // Reference type 45 hangs both object types below BaseObjectType. The subtypes row of
        // ParsingResultsPerNodeType needs these links to find pumps and valves through id 58
        // alone.
        ASSERT_EQ(link(baseObjectType.get(), 45, add<QxServerObjectType>(2, kPumpType, "PumpType").get()), OpcUa_Good);
        ASSERT_EQ(link(baseObjectType.get(), 45, add<QxServerObjectType>(2, kValveType, "ValveType").get()), OpcUa_Good);
        ASSERT_EQ(link(baseVariableType.get(), 45, add<QxServerVariableType>(2, kLevelType, "LevelType").get()),
                  OpcUa_Good);
    }
    // Virtual so that QueryPassTest can leave the space empty. Pumps are added before valves, and
    // tests that ask for both types expect their data sets in that order.
    virtual void buildSpace() {
        m_plant = object(10, "Plant", m_rootFolder.get(), 0);
        for (unsigned int i = 0; i < kPumps; ++i) {
            KwCmnPointer<QxServerObject> pump = object(Pump(i), "Pump", m_plant.get(), kPumpType);
            // Speed equals the pump's index, so the expected result of a comparison can be read
            // off directly: above 5 leaves the pumps 6 to 9.
            KwCmnPointer<QxServerVariable> speed = variable(500 + i, "Speed", static_cast<int>(i), pump.get());
            ASSERT_EQ(link(speed.get(), 40, find(2, kLevelType).get()), OpcUa_Good);
            m_pumps.push_back(pump);
        }
        for (unsigned int i = 0; i < kValves; ++i) {
            KwCmnPointer<QxServerObject> valve = object(Valve(i), "Valve", m_plant.get(), kValveType);
            // i % 2 makes the odd valves hold 1 and the even ones 0; a filter on Open equal to 1
            // keeps the valves 1, 3, 5, 7 and 9.
            variable(600 + i, "Open", static_cast<int>(i % 2), valve.get(), 46);
        }
        // One variable with two parents. OneReadPerValueWhateverNeedsIt uses it to show that a
        // single read serves the data sets of both pumps.
        KwCmnPointer<QxServerVariable> shared = variable(900, "Shared", 42, m_pumps[0].get());
        ASSERT_EQ(link(m_pumps[1].get(), 47, shared.get()), OpcUa_Good);
        // The three share a browse name, so the path /2:Sensor reaches several nodes and its value
        // becomes an array.
        for (unsigned int i = 0; i < 3; ++i) m_sensors.push_back(variable(910 + i, "Sensor", 10 + static_cast<int>(i), m_pumps[0].get()));
    }

    KwCmnPointer<QxServerQueryTransaction> makeQuery(QxServerSession* session) {
        KwCmnPointer<QxServerQueryTransaction> t(
            new QxServerQueryTransaction(session, nullptr, &g_stackContext, 77, nullptr, 0, 0));
        // A live transaction is made known to its session here, as for a request in progress. A
        // null session skips this, which gives the orphan that setClientRequest answers with
        // BadSessionClosed.
        if (session != nullptr) session->onStartAsyncRequestProcessing(t.get());
        return t;
    }
    // A QueryFirst run through its begin steps; its response is awaited with response().
    KwCmnPointer<QxServerQueryTransaction> first(const FirstRequest& request) {
        // Several callers pass a temporary request that dies as soon as this returns, while reads
        // of the query may still be pending. The transaction therefore cannot depend on the
        // request after start().
        KwCmnPointer<QxServerQueryTransaction> t = makeQuery(m_session.get());
        // Only for requests that are accepted at this point. Errors such as a missing node type
        // list or a bad filter pass here too and show up later, in the service result of the
        // response.
        EXPECT_EQ(code(t->setClientRequest(&request.r)), OpcUa_Good);
        t->start();
        return t;
    }
    // A QueryNext: the setClientRequest status; started only on Good.
    unsigned int next(const std::vector<unsigned char>& point, bool release,
                      KwCmnPointer<QxServerQueryTransaction>* made = nullptr, QxServerSession* session = nullptr) {
        // Without a session of its own the call goes to m_session, so a test that swaps m_session
        // changes the reader of QueryNext as well as that of QueryFirst.
        KwCmnPointer<QxServerQueryTransaction> t = makeQuery(session != nullptr ? session : m_session.get());
        OpcUa_QueryNextRequest request;
        OpcUa_QueryNextRequest_Initialize(&request);
        request.ReleaseContinuationPoint = release ? OpcUa_True : OpcUa_False;
        // The request only borrows the caller's bytes, which is why it is not cleared: the vector
        // owns them. The const_cast is there because the C struct has a non-const pointer.
        request.ContinuationPoint.Length = static_cast<OpcUa_Int32>(point.size());
        request.ContinuationPoint.Data = const_cast<unsigned char*>(point.data());
        const unsigned int status = code(t->setClientRequest(&request));
        // As the begin handler: started on Good, else a fault.
        if (status == OpcUa_Good)
            t->start();
        else
            t->endResponseWithFault(QxStatus(status));
        // Handed out for refused requests too, so a caller has to look at the returned status
        // before it expects anything of the transaction.
        if (made != nullptr) *made = t;
        return status;
    }
    // The next response not yet looked at (faults skipped), waited for while reads run on the worker.
    ServerResponseRecord response() {
        // The wait has an end so that a lost response fails the test instead of hanging it. The
        // steady clock keeps the deadline independent of changes to the system time.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            std::vector<ServerResponseRecord> records = TestServiceApplication::records();
            while (m_seen < records.size() && records[m_seen].kind != ServerResponseRecord::Response) ++m_seen;
            // m_seen moves past the record it returns, so each response is handed out once and in
            // order. A test that ignores an answer still has to fetch it, as after a release, or
            // the next call would return that older one.
            if (m_seen < records.size()) return records[m_seen++];
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // A non-fatal failure, followed by an empty record: the caller runs on, so it should check
        // sizes with ASSERT before it indexes into the result.
        ADD_FAILURE() << "no response";
        return ServerResponseRecord();
    }
    // Runs a QueryFirst to its response.
    ServerResponseRecord query(const FirstRequest& request) {
        // The transaction pointer is dropped here. Tests that look at getNodesExamined() or at the
        // step call first() or makeQuery() themselves.
        first(request);
        return response();
    }

    KwCmnPointer<QueryApplication> m_app{new QueryApplication()};
    // Index of the first record that response() has not looked at. It counts faults as well, since
    // it runs over the whole list of records.
    size_t m_seen = 0;
    KwCmnPointer<QxServerSession> m_session;
    std::vector<KwCmnPointer<QxServerSession>> m_sessions;
    // Owns a reference to each node made by add() or by the security test's record(), for as long
    // as the test runs.
    std::vector<KwCmnPointer<QxServerBaseNode>> m_keep;
    KwCmnPointer<QxServerObject> m_rootFolder, m_plant;
    std::vector<KwCmnPointer<QxServerObject>> m_pumps;
    std::vector<KwCmnPointer<QxServerVariable>> m_sensors;
};

// ---- request parsing ---------------------------------------------------------

TEST_F(QueryTest, ParsingResultsPerNodeType) {
    struct Row {
        const char* name;
        std::vector<NodeTypeDescriptionStruct> types;
        std::vector<unsigned int> statuses;                    // empty: every node type accepted
        // Needs one inner list for each entry in statuses, because the check loop indexes both
        // with the same i. An inner list is empty where no data descriptions were judged.
        std::vector<std::vector<unsigned int>> dataStatuses;  // per node type
        std::vector<unsigned int> dataSets;
    };
    const std::vector<unsigned int> pumps = Range(Pump(0), kPumps), valves = Range(Valve(0), kValves);
    std::vector<unsigned int> both = pumps;
    both.insert(both.end(), valves.begin(), valves.end());
    // One bad entry does not sink the query: in the last row the null id and the instance are
    // refused and the ten valves still come back. A bad data description does not cost the type
    // its matches either. Attribute 13 is refused for the path "/", which ends in references, and
    // accepted for "/2:Speed", which ends in a node.
    const Row rows[] = {
        {"second names an unknown node", {Type(2, kPumpType), Type(2, 999)}, {OpcUa_Good, OpcUa_BadNodeIdUnknown}, {{}, {}}, pumps},
        {"all good", {Type(2, kPumpType), Type(2, kValveType)}, {}, {}, both},
        {"subtypes of BaseObjectType", {Type(0, 58, {}, true)}, {}, {}, both},
        {"reference path with attribute 13", {Type(2, kPumpType, {Data("/", 13), Data("/2:Speed", 13)})},
         {OpcUa_Good}, {{OpcUa_BadAttributeIdInvalid, OpcUa_Good}}, pumps},
        {"attribute 0 and 23, bad range", {Type(2, kValveType, {Data("", 0), Data("", 23), Data("", 13)})},
         {OpcUa_Good}, {{OpcUa_BadAttributeIdInvalid, OpcUa_BadAttributeIdInvalid, OpcUa_BadIndexRangeInvalid}}, valves},
        {"null, an instance",
         {Type(0, 0), Type(2, Pump(0)), Type(2, kValveType)},
         {OpcUa_BadNodeIdInvalid, OpcUa_BadNotTypeDefinition, OpcUa_Good}, {{}, {}, {}}, valves},
    };
    for (const Row& row : rows) {
        // The bad range is written straight into the C request below. Having three data
        // descriptions is what singles out the row that expects BadIndexRangeInvalid; the first
        // type of the other rows has two or none.
        FirstRequest request(row.types);
        // A range text that does not parse, as a client may send it.
        if (row.types[0].m_noOfDataToReturn == 3) OpcUa_String_AttachCopy(&request.r.NodeTypes[0].DataToReturn[2].IndexRange, "x");
        const ServerResponseRecord r = query(request);
        EXPECT_EQ(code(r.serviceResult), OpcUa_Good) << row.name;
        // Fatal, because the loop below reads parsingResults at each index of statuses. If all
        // types were accepted the list has to be empty, not filled with Good.
        ASSERT_EQ(r.parsingResults.size(), row.statuses.size()) << row.name;
        for (size_t i = 0; i < row.statuses.size(); ++i) {
            EXPECT_EQ(r.parsingResults[i].m_statusCode, row.statuses[i]) << row.name << " " << i;
            const std::vector<unsigned int> codes(r.parsingResults[i].m_dataStatusCodes,
                                                  r.parsingResults[i].m_dataStatusCodes + r.parsingResults[i].m_noOfDataStatusCodes);
            EXPECT_EQ(codes, row.dataStatuses[i]) << row.name << " " << i;
        }
        std::vector<unsigned int> got = NodeNumbers(r.queryDataSets);
        EXPECT_EQ(got, row.dataSets) << row.name;
        EXPECT_EQ(r.continuationPoint.getLength(), 0u) << row.name;  // fewer nodes than one pass
        EXPECT_EQ(r.filterResult.m_noOfElementResults, 0u) << row.name;
    }
}

// These errors come back as an ordinary response with a bad service result, not as a fault. Data
// sets, parsing results and point stay empty, and only the filter error fills the filter result.
TEST_F(QueryTest, RequestErrorsAnswerInTheResponse) {
    ViewDescriptionStruct withId, withTime, withVersion;
    // Each of the three views sets a single field and leaves the others at their defaults, so each
    // refusal can be traced to that field.
    withId.m_viewId.setNumeric_API(2, 10);
    withTime.m_timestamp = DateTimeStruct::utcNow();
    withVersion.m_viewVersion = 3;
    struct Row {
        const char* name;
        std::vector<NodeTypeDescriptionStruct> types;
        ContentFilterStruct filter;
        ViewDescriptionStruct view;
        unsigned int status;
    };
    const Row rows[] = {
        {"no node types", {}, ContentFilterStruct(), ViewDescriptionStruct(), OpcUa_BadNothingToDo},
        {"view id", {Type(2, kPumpType)}, ContentFilterStruct(), withId, OpcUa_BadViewIdUnknown},
        {"view timestamp", {Type(2, kPumpType)}, ContentFilterStruct(), withTime, OpcUa_BadViewTimestampInvalid},
        {"view version", {Type(2, kPumpType)}, ContentFilterStruct(), withVersion, OpcUa_BadViewVersionInvalid},
        {"InView where clause", {Type(2, kPumpType)}, Filter({Element(13, {Lit(NodeId(2, 10))})}), ViewDescriptionStruct(),
         OpcUa_BadContentFilterInvalid},
    };
    for (const Row& row : rows) {
        const ServerResponseRecord r = query(FirstRequest(row.types, row.filter, 0, row.view));
        EXPECT_EQ(r.kind, ServerResponseRecord::Response) << row.name;
        EXPECT_EQ(code(r.serviceResult), row.status) << row.name;
        EXPECT_TRUE(r.queryDataSets.empty()) << row.name;
        EXPECT_TRUE(r.parsingResults.empty()) << row.name;
        EXPECT_EQ(r.continuationPoint.getLength(), 0u) << row.name;
        const bool filterBad = row.status == OpcUa_BadContentFilterInvalid;
        // The filter has one element, hence one element result. ASSERT protects the access to
        // index 0 just below.
        ASSERT_EQ(r.filterResult.m_noOfElementResults, filterBad ? 1u : 0u) << row.name;
        if (filterBad) {
            EXPECT_EQ(r.filterResult.m_elementResults[0].m_statusCode, OpcUa_BadFilterOperatorUnsupported);
        }
    }
    KwCmnPointer<QxServerQueryTransaction> t = makeQuery(m_session.get());
    // The cast chooses the QueryFirst overload; a bare nullptr would fit the QueryNext one as
    // well.
    EXPECT_EQ(code(t->setClientRequest(static_cast<const OpcUa_QueryFirstRequest*>(nullptr))), OpcUa_BadInvalidArgument);
    EXPECT_EQ(t->getApiObjectType(), 101u);
    // isOfType has to agree with getApiObjectType() and to say no to the number of another kind,
    // here 35.
    EXPECT_TRUE(t->isOfType(static_cast<tagEnumApiClassType>(101)));
    EXPECT_FALSE(t->isOfType(static_cast<tagEnumApiClassType>(35)));
    QxServerQueryContinuationPoint point;
    EXPECT_EQ(point.getApiObjectType(), 102u);
    EXPECT_EQ(static_cast<unsigned int>(point.getType_API()), 2u);
}

// ---- passes and continuation points ----------------------------------------------

/* Only Root/Plant with objects 0..n-1 (ids 3000 + k); every eighth of the
 * first 96 is a valve: 12 matches among the first 100 nodes the walk visits
 * (Root, Plant and 98 objects). */
class QueryPassTest : public QueryTest {
protected:
    // Left empty so that runPasses knows the exact number of nodes. The default plant would add
    // its own pumps, valves and variables to the walk. The types are still built by SetUp.
    void buildSpace() override {}
    // Expects a total of at least 98; with fewer items the first pass could not examine 100 nodes.
    // With 98 the walk ends exactly with the first pass, with 150 there are 52 nodes left for a
    // later one.
    void runPasses(unsigned int total) {
        m_plant = object(10, "Plant", m_rootFolder.get(), 0);
        // k = 0, 8, 16 up to 88 become valves, which makes the ids 3000 to 3088 in steps of eight.
        for (unsigned int k = 0; k < total; ++k) object(3000 + k, "Item", m_plant.get(), k % 8 == 0 && k < 96 ? kValveType : 0);

        KwCmnPointer<QxServerQueryTransaction> t = first(FirstRequest({Type(2, kValveType)}, ContentFilterStruct(), 5));
        ServerResponseRecord r = response();
        // The client's limit of five does not stop the pass: it examines its full 100 nodes,
        // returns five matches and leaves seven waiting behind the continuation point.
        EXPECT_EQ(t->getNodesExamined(), 100u);
        EXPECT_EQ(NodeNumbers(r.queryDataSets), Range(3000, 5, 8));
        ASSERT_EQ(r.continuationPoint.getLength(), 4u);
        const std::vector<unsigned char> p1 = Bytes(r.continuationPoint);

        KwCmnPointer<QxServerQueryTransaction> n1;
        ASSERT_EQ(next(p1, false, &n1), OpcUa_Good);
        r = response();
        // Zero nodes examined: the five data sets 3040 to 3072 come from the matches that were
        // found in the first pass.
        EXPECT_EQ(n1->getNodesExamined(), 0u);
        EXPECT_EQ(NodeNumbers(r.queryDataSets), Range(3040, 5, 8));
        ASSERT_EQ(r.continuationPoint.getLength(), 4u);
        const std::vector<unsigned char> p2 = Bytes(r.continuationPoint);
        EXPECT_NE(p1, p2);  // never renewed: a new point each time
        // p1 was used up by the QueryNext above, so presenting it again is refused. The point p2
        // is not affected, as the next call shows.
        EXPECT_EQ(next(p1, false), OpcUa_BadContinuationPointInvalid);

        KwCmnPointer<QxServerQueryTransaction> n2;
        ASSERT_EQ(next(p2, false, &n2), OpcUa_Good);
        r = response();
        // Two of the twelve matches are left, 3080 and 3088. The answer is shorter than the limit
        // of five, yet it does not go on walking to fill up.
        EXPECT_EQ(NodeNumbers(r.queryDataSets), Range(3080, 2, 8));
        EXPECT_EQ(n2->getNodesExamined(), 0u);
        // Plant and Root took two of the first hundred nodes, so 98 items were examined. Anything
        // beyond them keeps the point alive even though no match is waiting.
        const bool more = total > 98;
        EXPECT_EQ(r.continuationPoint.getLength(), more ? 4u : 0u);
        EXPECT_EQ(m_session->getContinuationPointCount(QxServerContinuationPoint::Query), more ? 1u : 0u);
        if (more) {
            // The rest of the walk holds no valve: the next pass examines the rest and finds none.
            KwCmnPointer<QxServerQueryTransaction> n3;
            ASSERT_EQ(next(Bytes(r.continuationPoint), false, &n3), OpcUa_Good);
            r = response();
            // With a total of 150 this is 52, which fits into one pass. The walk is then over, so
            // an empty answer without a point is the right end.
            EXPECT_EQ(n3->getNodesExamined(), total - 98);
            EXPECT_TRUE(r.queryDataSets.empty());
            EXPECT_EQ(r.continuationPoint.getLength(), 0u);
        }
        EXPECT_EQ(g_pointsReported.load(), 0);  // Query points never reach slot 9
    }
};

// 150 items need a second pass, so the answer with the last two matches still carries a point.
TEST_F(QueryPassTest, TwelveMatchesInFivesWhileTheWalkGoesOn) { runPasses(150); }

// 98 items end the walk within the first pass, so the point only serves waiting matches and
// disappears with the last of them.
TEST_F(QueryPassTest, TwelveMatchesInFivesAfterTheWalkEnded) { runPasses(98); }

TEST_F(QueryTest, ApplicationMaximumAndClientMaximumTakeTheSmaller) {
    struct Row { unsigned int client, application, expected; };
    // 0 on either side means no limit from that side, and the first row returns all 20 pumps and
    // valves. Otherwise the smaller number wins: 7 from the client and 6 from the application give
    // 6.
    for (const Row& row : {Row{0, 0, 20}, Row{3, 0, 3}, Row{0, 4, 4}, Row{7, 6, 6}, Row{2, 9, 2}}) {
        ASSERT_EQ(code(m_app->setMaxDataSetsToReturn_API(row.application)), OpcUa_Good);
        const ServerResponseRecord r = query(FirstRequest({Type(2, kPumpType), Type(2, kValveType)}, ContentFilterStruct(), row.client));
        EXPECT_EQ(r.queryDataSets.size(), row.expected) << row.client << "/" << row.application;
        // A cut result leaves a point, and none is released here: the rows with 3, 4, 6 and 2 data
        // sets leave theirs in the session until TearDown removes them.
        EXPECT_EQ(r.continuationPoint.getLength(), row.expected < 20 ? 4u : 0u);
    }
}

// With no nodes allowed per pass the walk cannot advance, so each answer is Good, empty and
// carries a new point. The query ends only when the client releases it.
TEST_F(QueryTest, NoNodesPerPassAlwaysLeavesAPointUntilReleased) {
    m_app->maxNodes = 0;
    KwCmnPointer<QxServerQueryTransaction> t = first(FirstRequest({Type(2, kPumpType)}));
    ServerResponseRecord r = response();
    EXPECT_EQ(t->getNodesExamined(), 0u);
    EXPECT_TRUE(r.queryDataSets.empty());
    ASSERT_EQ(r.continuationPoint.getLength(), 4u);
    std::vector<unsigned char> point = Bytes(r.continuationPoint);
    // Each turn uses up the point and takes the new one from the response. Repeating the call with
    // the old bytes would be refused.
    for (int pass = 0; pass < 3; ++pass) {
        ASSERT_EQ(next(point, false), OpcUa_Good);
        r = response();
        EXPECT_EQ(code(r.serviceResult), OpcUa_Good);
        EXPECT_TRUE(r.queryDataSets.empty());
        ASSERT_EQ(r.continuationPoint.getLength(), 4u);
        point = Bytes(r.continuationPoint);
    }
    KwCmnPointer<QxServerQueryTransaction> released;
    ASSERT_EQ(next(point, true, &released), OpcUa_Good);
    // A release is answered as well, with QueryNext's service type and neither data sets nor a
    // point.
    r = response();
    EXPECT_EQ(r.serviceType, ServiceType_QueryNext);
    EXPECT_EQ(code(r.serviceResult), OpcUa_Good);
    EXPECT_TRUE(r.queryDataSets.empty());
    EXPECT_EQ(r.continuationPoint.getLength(), 0u);
    EXPECT_EQ(next(point, false), OpcUa_BadContinuationPointInvalid);
    EXPECT_EQ(m_session->getContinuationPointCount(QxServerContinuationPoint::Query), 0u);
}

// A refused point must not touch the query it resembles: after all the bad requests the real point
// can still be released, once.
TEST_F(QueryTest, HostileQueryNextPointsAreRefused) {
    // Examining no nodes guarantees that the first answer comes with a point, whatever the size of
    // the plant.
    m_app->maxNodes = 0;
    first(FirstRequest({Type(2, kPumpType)}));
    const std::vector<unsigned char> point = Bytes(response().continuationPoint);
    ASSERT_EQ(point.size(), 4u);
    std::vector<unsigned char> unknown = point;
    // Flipping one bit of the last byte keeps the length right, so this row tests an unknown value
    // and not a wrong size.
    unknown[3] ^= 0x80;
    KwCmnPointer<QxServerSession> other = newSession(6);
    struct Row { const char* name; std::vector<unsigned char> bytes; QxServerSession* session; };
    // The null session in most rows makes next() use m_session. The last row offers the genuine
    // bytes to session 6, where they have to be unknown, since a point belongs to the session that
    // made it.
    const Row rows[] = {
        {"unknown", unknown, nullptr},
        {"empty", {}, nullptr},
        {"3 bytes", {point[0], point[1], point[2]}, nullptr},
        {"5 bytes", {point[0], point[1], point[2], point[3], 0}, nullptr},
        {"another session's", point, other.get()},
    };
    for (const Row& row : rows) EXPECT_EQ(next(row.bytes, false, nullptr, row.session), OpcUa_BadContinuationPointInvalid) << row.name;
    KwCmnPointer<QxServerQueryTransaction> orphan = makeQuery(nullptr);
    // Stays empty and needs no clearing: the missing session is reported whatever point the
    // request carries.
    OpcUa_QueryNextRequest request;
    OpcUa_QueryNextRequest_Initialize(&request);
    EXPECT_EQ(code(orphan->setClientRequest(&request)), OpcUa_BadSessionClosed);
    // The point survived every refusal.
    EXPECT_EQ(next(point, true), OpcUa_Good);
    EXPECT_EQ(next(point, true), OpcUa_BadContinuationPointInvalid);
}

// ---- where clause and data to return ------------------------------------------

TEST_F(QueryTest, WhereClausesKeepTheCandidatesThatPass) {
    struct Row {
        const char* name;
        ContentFilterStruct filter;
        std::vector<NodeIdStruct> unreadable;
        std::vector<unsigned int> expected;
    };
    // El(1) and El(2) refer to other elements by index, so the last row reads as Or(Speed < 3,
    // Open = 1). Speed alone would keep the pumps 0, 1 and 2; pump 1 drops out because its Speed,
    // node 501, is unreadable, and the odd valves come in through the second branch.
    const Row rows[] = {
        {"Speed above 5", Filter({Element(2, {PathAttr(kPumpType, "/2:Speed"), Lit(Int32(5))})}), {}, Range(Pump(6), 4)},
        {"Speed 7 unreadable", Filter({Element(2, {PathAttr(kPumpType, "/2:Speed"), Lit(Int32(5))})}), {Id(2, 507)},
         {Pump(6), Pump(8), Pump(9)}},
        {"Speed below 3 or open valves",
         Filter({Element(11, {El(1), El(2)}), Element(3, {PathAttr(kPumpType, "/2:Speed"), Lit(Int32(3))}),
                 Element(0, {PathAttr(kValveType, "/2:Open"), Lit(Int32(1))})}),
         {Id(2, 501)},
         {Pump(0), Pump(2), Valve(1), Valve(3), Valve(5), Valve(7), Valve(9)}},
    };
    for (const Row& row : rows) {
        TestServiceApplication::setUnreadable(row.unreadable);
        // Both types are asked for in each row. In the first two the valves are candidates too,
        // and fall out because /2:Speed leads nowhere from them.
        const ServerResponseRecord r = query(FirstRequest({Type(2, kPumpType), Type(2, kValveType)}, row.filter));
        EXPECT_EQ(code(r.serviceResult), OpcUa_Good) << row.name;
        EXPECT_EQ(NodeNumbers(r.queryDataSets), row.expected) << row.name;
    }
}

// Reads are set to finish on another thread, so a response sent on the test's own thread shows,
// together with the call count of 0, that the query finished without waiting for one.
TEST_F(QueryTest, AWhereClauseWithoutAttributesReadsNothing) {
    TestServiceApplication::setReadOnOtherThread(true);
    // Not(false) holds for each valve, and Not(true) further down for none, so both outcomes are
    // checked with a filter that consists of literals alone.
    const ServerResponseRecord r = query(FirstRequest({Type(2, kValveType)}, Filter({Element(7, {Lit(Bool(false))})})));
    EXPECT_EQ(r.threadId, NaltoUtil::Thread::getCurrentThreadId());
    EXPECT_EQ(TestServiceApplication::readCalls(), 0u);
    EXPECT_EQ(r.queryDataSets.size(), kValves);
    const ServerResponseRecord none = query(FirstRequest({Type(2, kValveType)}, Filter({Element(7, {Lit(Bool(true))})})));
    EXPECT_TRUE(none.queryDataSets.empty());
}

TEST_F(QueryTest, DataToReturnFollowsPathsAndPermissions) {
    // Sensor 1 loses its access level, which takes its value out of the array for pump 0 instead
    // of failing the query or the whole entry.
    m_sensors[1]->setAccessLevel_API(0);
    TestServiceApplication::setReadOnOtherThread(true);
    // The position of a description is the index of its value in each data set: 0 Speed, 1 Sensor,
    // 2 the references, 3 an attribute of the pump itself and 4 the path that leads nowhere.
    const FirstRequest request({Type(2, kPumpType, {Data("/2:Speed", 13), Data("/2:Sensor", 13), Data("/", 0), Data("", 3),
                                                      Data("/2:Missing", 13)})});
    const ServerResponseRecord r = query(request);
    // The query paused for its reads, so the answer comes from the thread that completed them.
    // Compare AWhereClauseWithoutAttributesReadsNothing, where the ids are equal.
    EXPECT_NE(r.threadId, NaltoUtil::Thread::getCurrentThreadId());
    ASSERT_EQ(r.queryDataSets.size(), kPumps);
    for (unsigned int i = 0; i < kPumps; ++i) {
        const QueryDataSetStruct& set = r.queryDataSets[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(set.m_typeDefinitionNode.m_nodeId, Id(2, kPumpType));
        ASSERT_EQ(set.m_noOfValues, 5u);
        EXPECT_EQ(set.m_values[0].getInt32(), static_cast<int>(i));
        EXPECT_EQ(set.m_values[3].getDataType(), 20u);  // the BrowseName of the pump
        EXPECT_EQ(set.m_values[4].getDataType(), 0u);   // a path that reaches nothing stays empty
    }
    // Three sensors, one the user may not read: two values.
    const ValueStruct& sensors = r.queryDataSets[0].m_values[1];
    // Checked before the length, which only has a meaning for an array. Two sensors remain, so the
    // value is one.
    ASSERT_EQ(sensors.getArrayType(), ValueStruct::ArrayTypeArray);
    EXPECT_EQ(sensors.getArrayLength(), 2);
    // Pump 0 references Speed, Shared and three Sensors; pump 1 Speed and Shared.
    EXPECT_EQ(r.queryDataSets[0].m_values[2].getArrayLength(), 5);
    EXPECT_EQ(r.queryDataSets[1].m_values[2].getArrayLength(), 2);
    EXPECT_EQ(r.queryDataSets[2].m_values[2].getArrayType(), ValueStruct::ArrayTypeScalar);  // one reference
    EXPECT_EQ(r.queryDataSets[2].m_values[2].getDataType(), ValueStruct::DataTypeReferenceDescription);
}

/* The references a path ends in are bounded: by the client's
 * MaxReferencesToReturn, the application's, the smaller of the two, and
 * without either by MaxPathMatches. Pump 0 has five hierarchical
 * references, pump 1 two. */
TEST_F(QueryTest, ReferencesAPathEndsInAreBounded) {
    // Declared first so that the default comes back even if one of the ASSERTs below leaves the
    // test.
    PathMatchesGuard restore;
    // The expected number for pump 0 is the smallest of its five references and the limits in
    // force. Zero means no limit for client and application, but not for MaxPathMatches.
    const struct {
        const char* name;
        unsigned int client, application, pathMatches;
        int pump0;
    } rows[] = {
        {"no limit but our own", 0, 0, QxServerBaseNode::cDefaultMaxPathMatches, 5},
        {"client 2", 2, 0, QxServerBaseNode::cDefaultMaxPathMatches, 2},
        {"application 3", 0, 3, QxServerBaseNode::cDefaultMaxPathMatches, 3},
        {"client 4 and application 3", 4, 3, QxServerBaseNode::cDefaultMaxPathMatches, 3},
        {"neither: MaxPathMatches 4", 0, 0, 4, 4},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(code(m_app->setMaxReferencesToReturn_API(row.application)), OpcUa_Good);
        ASSERT_EQ(code(QxServerBaseNode::setMaxPathMatches(row.pathMatches)), OpcUa_Good);
        FirstRequest request({Type(2, kPumpType, {Data("/", 0)})});
        // Set on the C struct directly, since FirstRequest has no parameter for it. The request
        // must not be const for this.
        request.r.MaxReferencesToReturn = row.client;
        const ServerResponseRecord r = query(request);
        ASSERT_EQ(r.queryDataSets.size(), kPumps);
        EXPECT_EQ(Elements(r.queryDataSets[0].m_values[0]), row.pump0);
        // No limit in the table is below 2, so pump 1 keeps both its references in each row. A
        // limit shared between data sets would show here.
        EXPECT_EQ(Elements(r.queryDataSets[1].m_values[0]), 2);
    }
    ASSERT_EQ(code(m_app->setMaxReferencesToReturn_API(0)), OpcUa_Good);
}

/* Each element's node set is bounded by MaxPathMatches, as for
 * TranslateBrowsePathsToNodeIds: from a pump up to the plant, down to its
 * ten pumps, then to their Speeds. A step beyond the limit ends the path
 * (its value stays empty), with one record naming the limit for the pass,
 * not one per candidate. */
TEST_F(QueryTest, NodesAPathStepReachesAreBounded) {
    PathMatchesGuard restore;
    EXPECT_EQ(QxServerBaseNode::getMaxPathMatches(), 1000u);
    // The last two rows stand on either side of the edge: with a limit of 10 the step to the ten
    // pumps just fits, with 9 it goes one over and each value stays empty.
    const struct {
        unsigned int pathMatches;
        int speeds;
        size_t records;
    } rows[] = {{1000, static_cast<int>(kPumps), 0}, {kPumps, static_cast<int>(kPumps), 0}, {kPumps - 1, 0, 1}};
    // From one pump the path climbs to Plant, comes down to the ten nodes named Pump, passing over
    // the valves, and ends in ten Speeds. Each data set therefore holds the speeds of the whole
    // plant.
    const QueryDataDescriptionStruct speeds = StepsData({{35, true, "Plant"}, {35, false, "Pump"}, {47, false, "Speed"}}, 13);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.pathMatches);
        ASSERT_EQ(code(QxServerBaseNode::setMaxPathMatches(row.pathMatches)), OpcUa_Good);
        // A new capture for each row, so that a record from an earlier row is not counted again.
        LogCapture log;
        const ServerResponseRecord r = query(FirstRequest({Type(2, kPumpType, {speeds})}));
        ASSERT_EQ(r.queryDataSets.size(), kPumps);
        for (const QueryDataSetStruct& set : r.queryDataSets) EXPECT_EQ(Elements(set.m_values[0]), row.speeds);
        size_t named = 0;
        for (const CapturedRecord& record : log.records())
            if (record.message.find("MaxPathMatches") != std::string::npos) ++named;
        EXPECT_EQ(named, row.records);
    }
    // The same path in the where clause: its candidates drop out, one record for the pass.
    AttributeOperandStruct operand;
    // Filled in by hand because PathAttr takes a path text, while this path was built from steps.
    // The limit is still 9 from the last row above.
    operand.m_nodeId.setNumeric_API(2, kPumpType);
    operand.m_browsePath.set(speeds.m_relativePath);
    operand.m_attributeId = 13;
    FilterOperandStruct attribute;
    attribute.setAttributeOperand_API(&operand);
    LogCapture log;
    const ServerResponseRecord r =
        query(FirstRequest({Type(2, kPumpType)}, Filter({Element(0, {attribute, Lit(Int32(1))})})));
    EXPECT_EQ(code(r.serviceResult), OpcUa_Good);
    EXPECT_TRUE(r.queryDataSets.empty());
    size_t named = 0;
    for (const CapturedRecord& record : log.records())
        if (record.message.find("where clause paths reached more than MaxPathMatches") != std::string::npos) ++named;
    EXPECT_EQ(named, 1u);
    // Zero is refused and must leave the old value standing: the getter still reports 9.
    EXPECT_EQ(code(QxServerBaseNode::setMaxPathMatches(0)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(QxServerBaseNode::getMaxPathMatches(), kPumps - 1);
}

/* A session's security details (its user, its certificate) are its own:
 * another session's query shows their status in place of their value and
 * cannot filter on them. Pump 2 holds session 5's record, pump 3 one of
 * session 5 and one of session 6 under the same name. */
TEST_F(QueryTest, AnotherSessionsSecurityDetailsAnswerTheirStatus) {
    const NodeIdStruct securityType = Id(0, 868);
    auto record = [&](unsigned int number, unsigned int owner, int value, QxServerBaseNode* parent, const char* name) {
        // The owner's session number goes into the constructor, which is why the generic add()
        // cannot make this node. The rest repeats what add() and variable() do.
        KwCmnPointer<QxServerSessionSecurityVariable> v(new QxServerSessionSecurityVariable(owner));
        v->m_nodeId.setNumeric_API(2, number);
        QualifiedNameStruct browseName(name, 2);
        v->setBrowseName_API(&browseName);
        ASSERT_EQ(code(m_root->addNode(v.get())), OpcUa_Good);
        m_keep.push_back(KwCmnPointer<QxServerBaseNode>(v.get()));
        DataValueStruct dv;
        dv.m_value.setInt32(value);
        v->setDataValue_API(&dv);
        // The record's data type after its stand-in value: what the check looks at.
        v->setDataType(&securityType, false);
        ASSERT_EQ(link(parent, 47, v.get()), OpcUa_Good);
    };
    record(950, 5, 77, m_pumps[2].get(), "Security");
    record(951, 5, 1, m_pumps[3].get(), "Keys");
    record(952, 6, 2, m_pumps[3].get(), "Keys");
    KwCmnPointer<QxServerSession> other = newSession(6);
    // m_session is swapped below to change the reader, so the original is kept here to be put back
    // at the end.
    KwCmnPointer<QxServerSession> owner = m_session;
    // A value as its type and content: "i" an Int32, "s" a StatusCode.
    auto show = [](const ValueStruct& v) {
        if (v.getDataType() == ValueStruct::DataTypeStatusCode) return "s" + std::to_string(v.getUInt32());
        if (v.getDataType() == 6) return "i" + std::to_string(v.getInt32());
        return std::string("?") + std::to_string(v.getDataType());
    };
    auto shown = [&](const ValueStruct& v) {
        std::vector<std::string> out;
        if (v.getArrayType() != ValueStruct::ArrayTypeArray) return std::vector<std::string>{show(v)};
        // Each element of the array is itself a ValueStruct, which lets an Int32 and a StatusCode
        // stand side by side in one value.
        const ValueStruct* elements = static_cast<const ValueStruct*>(v.getElements());
        for (int i = 0; i < v.getArrayLength(); ++i) out.push_back(show(elements[i]));
        // Sorted so that the order of the two Keys does not matter. The letter i comes before s,
        // so a readable number is expected ahead of the denied status.
        std::sort(out.begin(), out.end());
        return out;
    };
    const std::string denied = "s" + std::to_string(OpcUa_BadUserAccessDenied);
    // Read from both sides: session 5 sees its own 77 and 1, session 6 its own 2, and each gets
    // the status in place of what belongs to the other. A denied value does not equal 77, so the
    // filter finds nothing for session 6.
    const struct {
        const char* name;
        KwCmnPointer<QxServerSession> reader;
        std::vector<std::string> security, keys;  // keys sorted
        std::vector<unsigned int> filtered;  // the pumps whose Security equals 77
    } rows[] = {
        {"the owner", owner, {"i77"}, {"i1", denied}, {Pump(2)}},
        {"another session", other, {denied}, {"i2", denied}, {}},
    };
    const FirstRequest select({Type(2, kPumpType, {Data("/2:Security", 13), Data("/2:Keys", 13), Data("/2:Keys", 1)})});
    // The data sets made by QueryFirst's pass, or by QueryNext's (QueryFirst examining no node).
    auto run = [&](bool byNext) {
        // With 0 nodes the QueryFirst makes no data set, so raising the limit to 100 before
        // QueryNext forces the reading and its owner check into the second service. The limit is
        // back at 100 when the lambda returns.
        if (!byNext) return query(select);
        m_app->maxNodes = 0;
        const ServerResponseRecord empty = query(select);
        m_app->maxNodes = 100;
        EXPECT_TRUE(empty.queryDataSets.empty());
        EXPECT_EQ(next(Bytes(empty.continuationPoint), false), OpcUa_Good);
        return response();
    };
    for (const auto& row : rows)
        for (const bool byNext : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (byNext ? ", QueryNext" : ", QueryFirst"));
            // first() and next() both take their session from this member, so the whole round
            // below runs as this reader.
            m_session = row.reader;
            const ServerResponseRecord r = run(byNext);
            ASSERT_EQ(r.queryDataSets.size(), kPumps);
            ASSERT_EQ(r.queryDataSets[2].m_noOfValues, 3u);
            EXPECT_EQ(shown(r.queryDataSets[2].m_values[0]), row.security);
            EXPECT_EQ(shown(r.queryDataSets[3].m_values[1]), row.keys);
            // Only their Value is guarded: the NodeIds stay visible.
            EXPECT_EQ(r.queryDataSets[3].m_values[2].getArrayLength(), 2);
            // Runs under the same reader as the selection above. The filter must not give away by
            // its matches what the selection hides.
            const ServerResponseRecord f = query(FirstRequest(
                {Type(2, kPumpType)}, Filter({Element(0, {PathAttr(kPumpType, "/2:Security"), Lit(Int32(77))})})));
            EXPECT_EQ(NodeNumbers(f.queryDataSets), row.filtered);
        }
    // Puts the fixture's own session back. Both sessions are in m_sessions as well, so TearDown
    // finds them regardless of this member.
    m_session = owner;
}

// Reads are kept back, so the query stops twice: first for the values of the where clause, then
// for the data to return. The test looks at each batch of requests before it completes them by
// hand.
TEST_F(QueryTest, OneReadPerValueWhateverNeedsIt) {
    TestServiceApplication::setDeferred(true);
    KwCmnPointer<QxServerQueryTransaction> t =
        first(FirstRequest({Type(2, kPumpType, {Data("/2:Shared", 13)})}, Filter({Element(2, {PathAttr(kPumpType, "/2:Speed"), Lit(Int32(-1))})})));
    for (int step = 0; step < 2; ++step) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (TestServiceApplication::kept().size() < static_cast<size_t>(step + 1) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Exactly one transaction more per step: the second must not appear before the first is
        // complete, and one step must not be split over several.
        ASSERT_EQ(TestServiceApplication::kept().size(), static_cast<size_t>(step + 1));
        KwCmnPointer<QxServerReadTransaction> reads(static_cast<QxServerReadTransaction*>(TestServiceApplication::kept()[step].get()));
        // An internal read is never taken for cancelled.
        EXPECT_FALSE(reads->isCancelled_API());
        QxServerReadTransaction::RequestList requests = reads->getRequests();
        if (step == 0) {
            // The where clause: one Speed per pump, each for its own pump.
            ASSERT_EQ(requests.size(), kPumps);
            // Each request carries the candidates that wait for it. Speeds are not shared, so
            // there is one waiting candidate for each of the ten reads.
            for (const auto& request : requests)
                EXPECT_EQ(static_cast<QxServerQueryReadRequest*>(request.get())->getWhereClauseContext().size(), 1u);
        } else {
            // Shared by pumps 0 and 1: one read, two data set values.
            ASSERT_EQ(requests.size(), 1u);
            // The pairs are data set and value index: {0, 0} is the first value of pump 0 and {1,
            // 0} that of pump 1. The other eight pumps have no Shared and add no request.
            const QxQueryValuePositions positions = static_cast<QxServerQueryReadRequest*>(requests[0].get())->getSelectClauseContext();
            EXPECT_EQ(positions, (QxQueryValuePositions{{0, 0}, {1, 0}}));
        }
        // Completed from threads of the test, each request on its own.
        std::vector<std::thread> completers;
        // Requests finish at the same time on different threads, so whichever is last has to carry
        // the query on, once. The lambda captures the request by value, which keeps it alive on
        // its own thread.
        for (const auto& request : requests)
            completers.emplace_back([request] {
                DataValueStruct value;
                value.m_value.setInt32(42);
                // The value goes in before the completion call, as the query may go on from there
                // at once and look at it.
                request->setDataValue_API(&value);
                request->complete_API();
            });
        for (std::thread& c : completers) c.join();
    }
    const ServerResponseRecord r = response();
    ASSERT_EQ(r.queryDataSets.size(), kPumps);
    EXPECT_EQ(r.queryDataSets[0].m_values[0].getInt32(), 42);
    EXPECT_EQ(r.queryDataSets[1].m_values[0].getInt32(), 42);
    // No path to Shared from pump 2, so its value is empty although the data set exists.
    EXPECT_EQ(r.queryDataSets[2].m_values[0].getDataType(), 0u);
}

// ---- hostile requests ---------------------------------------------------------

double Milliseconds(const std::function<void()>& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Checks that large node type lists and filters do not stretch a pass beyond 100 nodes. The times
// are printed for a reader and not compared with a bound, so a slow machine does not fail the
// test.
TEST_F(QueryTest, HostileRequestsStayWithinTheirPass) {
    // A bigger plant: 300 more pumps, so that passes are full.
    for (unsigned int i = 0; i < 300; ++i) {
        // With 300 more pumps the plant holds far more than 100 nodes. The ids from 4000 and 5000
        // stay clear of those in buildSpace.
        KwCmnPointer<QxServerObject> pump = object(4000 + i, "Pump", m_plant.get(), kPumpType);
        variable(5000 + i, "Speed", static_cast<int>(i), pump.get());
    }
    std::vector<NodeTypeDescriptionStruct> many;
    // Every third entry, 334 in all, names the pump type and the others an unknown node, so
    // parsing has to cope with repeats and errors in one list.
    for (unsigned int i = 0; i < 1000; ++i) many.push_back(Type(2, i % 3 == 0 ? kPumpType : 999, {Data("/2:Speed", 13)}));
    std::vector<ContentFilterElementStruct> doubling;
    // Each And refers twice to the element after it. Evaluated without remembering results, the
    // last element would be reached 2 to the power of 63 times. The comparison at the end holds
    // for the pumps, so no And can stop at its first operand.
    for (unsigned int i = 0; i < 63; ++i) doubling.push_back(Element(10, {El(i + 1), El(i + 1)}));
    doubling.push_back(Element(2, {PathAttr(kPumpType, "/2:Speed"), Lit(Int32(-1))}));
    std::vector<ContentFilterElementStruct> chain;
    // 4999 Nots hang below one another with a last element at the bottom, which makes a nesting
    // depth of 5000.
    for (unsigned int i = 0; i + 1 < 5000; ++i) chain.push_back(Element(7, {El(i + 1)}));
    chain.push_back(Element(1, {PathAttr(kPumpType, "/2:Speed")}));
    // The attribute itself is the first operand, so 19999 literals bring the list to 20000.
    std::vector<FilterOperandStruct> list{PathAttr(kPumpType, "/2:Speed")};
    for (int i = 0; i < 19999; ++i) list.push_back(Lit(Int32(i)));
    struct Row { const char* name; std::vector<NodeTypeDescriptionStruct> types; ContentFilterStruct filter; };
    const Row rows[] = {
        {"1000 node types", many, ContentFilterStruct()},
        {"doubling chain of 64 elements", {Type(2, kPumpType)}, Filter(doubling)},
        {"chain of 5000 elements", {Type(2, kPumpType)}, Filter(chain)},
        {"InList of 20000 operands", {Type(2, kPumpType)}, Filter({Element(9, list)})},
    };
    for (const Row& row : rows) {
        const FirstRequest request(row.types, row.filter);
        KwCmnPointer<QxServerQueryTransaction> t;
        ServerResponseRecord last;
        // Times the whole way to the response, including the short sleeps with which response()
        // polls.
        double ms = Milliseconds([&] { t = first(request); last = response(); });
        EXPECT_LE(t->getNodesExamined(), 100u) << row.name;
        std::vector<unsigned char> point = Bytes(last.continuationPoint);
        std::printf("[ timing ] %s: QueryFirst pass %.1f ms", row.name, ms);
        // At most one QueryNext is timed, and none if the first pass already ended the query.
        for (int pass = 0; pass < 1 && point.size() == 4; ++pass) {
            KwCmnPointer<QxServerQueryTransaction> n;
            ms = Milliseconds([&] { ASSERT_EQ(next(point, false, &n), OpcUa_Good); last = response(); });
            EXPECT_LE(n->getNodesExamined(), 100u) << row.name;
            point = Bytes(last.continuationPoint);
            std::printf(", QueryNext pass %.1f ms", ms);
        }
        std::printf("\n");
        if (point.size() == 4) {
            // Gives the point back before the next row. The response() after it fetches the answer
            // to the release, which the next row would otherwise take for its own.
            EXPECT_EQ(next(point, true), OpcUa_Good);
            response();
        }
    }
}

// ---- cost of where clauses ------------------------------------------------------

constexpr int kLike = 6, kCast = 12;

/* A literal pattern is compiled once for the whole query, across its passes
 * and QueryNext calls; matched against a literal text, it is matched once too. */
TEST_F(QueryTest, ALiteralLikePatternIsCompiledOncePerQuery) {
    // Eight nodes per pass are fewer than Root, Plant and the ten pumps, so the query has to go
    // through several QueryNext calls.
    m_app->maxNodes = 8;
    // The counters run on across tests, so only the difference to these starting values says
    // anything about this query.
    const unsigned long long before = LikeExpression::compilations(), matchesBefore = LikeExpression::matches();
    // Both operands are literals: the text matches the pattern whatever the candidate is, so all
    // ten pumps come through and one match decides for all of them.
    ServerResponseRecord r = query(FirstRequest({Type(2, kPumpType)}, Filter({Element(kLike, {Lit(Text("pump 7")), Lit(Text("pump [0-9]"))})})));
    std::vector<unsigned int> found = NodeNumbers(r.queryDataSets);
    std::vector<unsigned char> point = Bytes(r.continuationPoint);
    while (point.size() == 4) {
        ASSERT_EQ(next(point, false), OpcUa_Good);
        r = response();
        const std::vector<unsigned int> more = NodeNumbers(r.queryDataSets);
        found.insert(found.end(), more.begin(), more.end());
        point = Bytes(r.continuationPoint);
    }
    EXPECT_EQ(found, Range(Pump(0), kPumps));
    EXPECT_EQ(LikeExpression::compilations() - before, 1u);
    EXPECT_EQ(LikeExpression::matches() - matchesBefore, 1u);
}

/* 300 candidates, each matching a 30,000-byte text against a pattern that
 * is compiled per evaluation (it comes from another element). A thread that
 * wants s_LifeTimeSemaphore (what every Read, Browse and Publish takes) once
 * the first candidate is being evaluated gets it while the pass still has
 * most candidates to go, not after the last one. */
TEST_F(QueryTest, AWhereClauseDoesNotHoldTheLifetimeLockFromOthers) {
    // Together with the ten pumps of the plant this makes 310 candidates.
    const unsigned int extra = 300;
    for (unsigned int i = 0; i < extra; ++i) object(4000 + i, "Pump", m_plant.get(), kPumpType);
    // Large enough for the whole walk to fit into one pass; otherwise a pause between passes could
    // let the other thread in and prove nothing.
    m_app->maxNodes = 2000;
    // The text has no b, so the pattern %b% fails for each candidate after going through the whole
    // text. The result is empty and the time goes into evaluation.
    const std::string text(30000, 'a');
    const ContentFilterStruct filter = Filter({Element(kLike, {Lit(Text(text.c_str())), El(1)}),
                                               Element(kCast, {Lit(Text("%b%")), Lit(NodeId(0, 12))})});
    // Created before the query, so that its counts cover the compilations from the first candidate
    // on.
    LifetimeLockProbe other;
    const ServerResponseRecord r = query(FirstRequest({Type(2, kPumpType)}, filter));
    const long long seen = other.seen();
    EXPECT_EQ(code(r.serviceResult), OpcUa_Good);
    EXPECT_TRUE(r.queryDataSets.empty());
    const unsigned long long evaluations = other.compiledSinceStart();
    // One compilation per candidate, 310 in all. This confirms that the pattern was not reused,
    // which the comparison below depends on.
    EXPECT_EQ(evaluations, kPumps + extra);
    // The two checks frame the moment: at least one candidate was under evaluation, and fewer than
    // 155 of the 310 had been reached.
    ASSERT_GE(seen, 1);
    EXPECT_LT(static_cast<unsigned long long>(seen), evaluations / 2) << "the other thread waited for the pass";
}

// A literal pattern longer than MaxLikePatternLength makes the filter invalid; one read or cast at run time fails its element.
TEST_F(QueryTest, LikePatternsAreBoundedInLength) {
    // One pattern sits exactly at the default limit of 1024 and one a single character above it. A
    // run of % matches the text x, while 1025 underscores match only a text of 1025 characters,
    // which the raised limit row supplies.
    const std::string longest(1024, '%'), tooLong(1025, '_');
    struct Row {
        const char* name;
        ContentFilterStruct filter;
        unsigned int maxLength;  // 0: the default
        unsigned int status;
        size_t dataSets;
    };
    // The same excess has two outcomes. As a literal it is known when the filter is checked, and
    // the query answers BadContentFilterInvalid. Out of a cast it appears only during evaluation,
    // so the query is Good and no pump passes.
    const Row rows[] = {
        {"literal at the limit", Filter({Element(kLike, {Lit(Text("x")), Lit(Text(longest.c_str()))})}), 0, OpcUa_Good, kPumps},
        {"literal beyond the limit", Filter({Element(kLike, {Lit(Text("x")), Lit(Text(tooLong.c_str()))})}), 0,
         OpcUa_BadContentFilterInvalid, 0},
        {"literal within a raised limit", Filter({Element(kLike, {Lit(Text(std::string(1025, 'x').c_str())), Lit(Text(tooLong.c_str()))})}),
         2000, OpcUa_Good, kPumps},
        {"cast pattern beyond the limit",
         Filter({Element(kLike, {Lit(Text("x")), El(1)}), Element(kCast, {Lit(Text(tooLong.c_str())), Lit(NodeId(0, 12))})}),
         0, OpcUa_Good, 0},
        {"cast pattern at the limit",
         Filter({Element(kLike, {Lit(Text("x")), El(1)}), Element(kCast, {Lit(Text(longest.c_str())), Lit(NodeId(0, 12))})}),
         0, OpcUa_Good, kPumps},
    };
    for (const Row& row : rows) {
        // Set in each row, so that the raised limit of 2000 does not reach the rows after it.
        ASSERT_EQ(code(m_app->setMaxLikePatternLength_API(row.maxLength != 0 ? row.maxLength : 1024)), OpcUa_Good);
        const ServerResponseRecord r = query(FirstRequest({Type(2, kPumpType)}, row.filter));
        EXPECT_EQ(code(r.serviceResult), row.status) << row.name;
        EXPECT_EQ(r.queryDataSets.size(), row.dataSets) << row.name;
        if (row.status == OpcUa_BadContentFilterInvalid) {
            ASSERT_EQ(r.filterResult.m_noOfElementResults, 1u) << row.name;
            const ContentFilterElementResultStruct& element = r.filterResult.m_elementResults[0];
            // The result tells the client which operand is at fault: the text is Good and the
            // pattern, the second operand, is invalid.
            ASSERT_EQ(element.m_noOfOperandStatusCodes, 2u) << row.name;
            EXPECT_EQ(element.m_operandStatusCodes[0], OpcUa_Good) << row.name;
            EXPECT_EQ(element.m_operandStatusCodes[1], OpcUa_BadFilterOperandInvalid) << row.name;
        }
    }
}

/* The elements of a Query filter count against the session's and the
 * server's budgets while the query's continuation point keeps the filter,
 * and come back when the point is released. */
TEST_F(QueryTest, FilterElementsAreBudgetedPerFilterSessionAndServer) {
    // The server's count is shared by the process, so limits and expectations are put relative to
    // what is held at the start.
    const unsigned long long serverBefore = QxFilterElementCharge::serverHeld();
    ASSERT_EQ(code(m_app->setMaxFilterElementsPerFilter_API(3)), OpcUa_Good);
    ASSERT_EQ(code(m_app->setMaxFilterElementsPerSession_API(5)), OpcUa_Good);
    // Eight is chosen against filters of three: two sessions together hold six, and a third filter
    // would make nine.
    ASSERT_EQ(code(m_app->setMaxFilterElementsPerServer_API(serverBefore + 8)), OpcUa_Good);
    // Three elements that every pump passes: And(true, Not(false)).
    const ContentFilterStruct three = Filter({Element(10, {Lit(Bool(true)), El(1)}), Element(7, {El(2)}), Element(0, {Lit(Int32(1)), Lit(Int32(2))})});
    // The same result as the filter above, but the 2 comes from an element of its own. That makes
    // four elements, one over the limit per filter.
    const ContentFilterStruct four = Filter({Element(10, {Lit(Bool(true)), El(1)}), Element(7, {El(2)}), Element(0, {Lit(Int32(1)), El(3)}),
                                             Element(12, {Lit(Int32(2)), Lit(NodeId(0, 6))})});
    EXPECT_EQ(code(query(FirstRequest({Type(2, kPumpType)}, four)).serviceResult), OpcUa_BadTooManyOperations);

    // A point holds three of the session's five.
    ServerResponseRecord held = query(FirstRequest({Type(2, kPumpType)}, three, 1));
    // The limit of one data set leaves nine pumps to come, so a point stays and keeps the filter
    // with it.
    ASSERT_EQ(code(held.serviceResult), OpcUa_Good);
    ASSERT_EQ(held.continuationPoint.getLength(), 4u);
    EXPECT_EQ(m_session->getFilterElementBudget()->held(), 3u);
    EXPECT_EQ(QxFilterElementCharge::serverHeld(), serverBefore + 3);
    // Three held and three more would be six, above the session's five. The server's eight would
    // still allow it, so this refusal comes from the session.
    EXPECT_EQ(code(query(FirstRequest({Type(2, kPumpType)}, three, 1)).serviceResult), OpcUa_BadTooManyOperations);

    // Another session has a budget of its own, until the server's is spent.
    KwCmnPointer<QxServerSession> keep = m_session;
    m_session = newSession(6);
    ServerResponseRecord second = query(FirstRequest({Type(2, kPumpType)}, three, 1));
    EXPECT_EQ(code(second.serviceResult), OpcUa_Good);
    // This session starts from zero, and the server now holds six of its eight.
    EXPECT_EQ(QxFilterElementCharge::serverHeld(), serverBefore + 6);
    m_session = newSession(7);
    // Session 7 holds nothing yet, so its own budget would do. The server would go from six to
    // nine, which is over eight.
    EXPECT_EQ(code(query(FirstRequest({Type(2, kPumpType)}, three)).serviceResult), OpcUa_BadTooManyOperations);

    // Released points give their elements back.
    m_session = keep;
    // The release has to lower both counts. The server keeps three, which belong to the point that
    // session 6 still holds.
    EXPECT_EQ(next(Bytes(held.continuationPoint), true), OpcUa_Good);
    response();
    EXPECT_EQ(m_session->getFilterElementBudget()->held(), 0u);
    EXPECT_EQ(QxFilterElementCharge::serverHeld(), serverBefore + 3);
    // Three elements fit again, and without a client limit the query ends in one answer and leaves
    // nothing held.
    EXPECT_EQ(code(query(FirstRequest({Type(2, kPumpType)}, three)).serviceResult), OpcUa_Good);
    // A query without a continuation point holds nothing once answered.
    EXPECT_EQ(m_session->getFilterElementBudget()->held(), 0u);
    EXPECT_EQ(QxFilterElementCharge::serverHeld(), serverBefore + 3);
}

/* Each bound on a Query filter's shape, hit one above its value and passed
 * at it: the QueryFirst answers BadTooManyOperations before its filter is
 * copied, and the record names the setting. */
TEST_F(QueryTest, FilterShapeIsBounded) {
    // Only the number of elements matters here. Whether such a path reaches a node is of no
    // interest to the limit.
    const auto Path = [](unsigned int n) {
        std::string path;
        for (unsigned int i = 0; i < n; ++i) path += "/Speed";
        return path;
    };
    // Not(Equals) of two texts, the second of the given length: every pump passes, the filter grows by one byte per character.
    const auto TextFilter = [](size_t length) {
        // The two texts differ for each length used here, so Equals is false and Not makes each
        // pump pass. That leaves a point to measure by when only one data set is allowed.
        return Filter({Element(7, {El(1)}), Element(0, {Lit(Text("y")), Lit(Text(std::string(length, 'x').c_str()))})});
    };
    // The encoded size, as the charge of the filter a continuation point keeps counts it.
    const auto SizeOf = [&](const ContentFilterStruct& filter) {
        // Asks for one data set so that a point stays, reads the bytes charged for its filter and
        // releases it again. The budget then no longer carries that filter when the next
        // measurement starts.
        ServerResponseRecord held = query(FirstRequest({Type(2, kPumpType)}, filter, 1));
        EXPECT_EQ(held.continuationPoint.getLength(), 4u);
        const unsigned long long bytes = m_session->getFilterElementBudget()->heldBytes();
        EXPECT_EQ(next(Bytes(held.continuationPoint), true), OpcUa_Good);
        response();
        return bytes;
    };
    // The size without the one character of the text. A filter of n bytes in all then needs a text
    // of n - base characters; the check with ten characters confirms that the size grows one for
    // one.
    const unsigned long long base = SizeOf(TextFilter(1)) - 1;
    ASSERT_EQ(SizeOf(TextFilter(10)), base + 10);
    EXPECT_EQ(m_session->getFilterElementBudget()->heldBytes(), 0u);

    struct Row {
        const char* setting;
        // A pointer to the setter, so that one loop can serve four settings. The value is the
        // limit to set, and make(n) builds a filter that has exactly n of the thing it bounds.
        tagEnumStatusCode (QxApplication::*set)(unsigned int);
        unsigned int value;
        unsigned int defaultValue;
        std::function<ContentFilterStruct(unsigned int)> make;
    };
    // The counts work out to n: the filter with a Not has one operand there and n - 1 in the list,
    // and MaxFilterBytes takes the measured base off to get the length of the text.
    const Row rows[] = {
        {"MaxFilterOperandsPerElement", &QxApplication::setMaxFilterOperandsPerElement_API, 4,
         QxApplication::cDefaultMaxFilterOperandsPerElement,
         [](unsigned int n) {
             std::vector<FilterOperandStruct> list(n, Lit(Int32(1)));
             return Filter({Element(9, list)});
         }},
        {"MaxFilterOperandsPerFilter", &QxApplication::setMaxFilterOperandsPerFilter_API, 5,
         QxApplication::cDefaultMaxFilterOperandsPerFilter,
         [](unsigned int n) {
             std::vector<FilterOperandStruct> list(n - 1, Lit(Int32(1)));
             return Filter({Element(7, {El(1)}), Element(9, list)});
         }},
        {"MaxFilterBrowsePathElements", &QxApplication::setMaxFilterBrowsePathElements_API, 3,
         QxApplication::cDefaultMaxFilterBrowsePathElements,
         [&](unsigned int n) { return Filter({Element(1, {PathAttr(kPumpType, Path(n).c_str())})}); }},
        {"MaxFilterBytes", &QxApplication::setMaxFilterBytes_API, static_cast<unsigned int>(base + 50),
         QxApplication::cDefaultMaxFilterBytes, [&](unsigned int n) { return TextFilter(n - base); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.setting);
        ASSERT_EQ(code(((*m_app).*row.set)(row.value)), OpcUa_Good);
        LogCapture log;
        // One above the limit must be refused, with an error record that names this setting; the
        // same kind of filter exactly at the limit passes further down.
        EXPECT_EQ(code(query(FirstRequest({Type(2, kPumpType)}, row.make(row.value + 1))).serviceResult),
                  OpcUa_BadTooManyOperations);
        bool named = false;
        for (const CapturedRecord& record : log.records())
            named = named || (record.level == NaltoUtil::TraceLevel::Error &&
                              record.message.find(row.setting) != std::string::npos);
        EXPECT_TRUE(named);
        EXPECT_EQ(code(query(FirstRequest({Type(2, kPumpType)}, row.make(row.value))).serviceResult), OpcUa_Good);
        // Back to the default before the next row. With the per-element limit still at 4, the
        // five-operand list of the per-filter row would be refused under the wrong setting.
        ASSERT_EQ(code(((*m_app).*row.set)(row.defaultValue)), OpcUa_Good);
    }
    EXPECT_EQ(m_session->getFilterElementBudget()->heldBytes(), 0u);
}

/* A Query filter's bytes count against the session's byte budget while a
 * continuation point keeps it. */
TEST_F(QueryTest, FilterBytesAreBudgetedWhileAPointHoldsThem) {
    const ContentFilterStruct filter =
        Filter({Element(7, {El(1)}), Element(0, {Lit(Text("y")), Lit(Text(std::string(200, 'x').c_str()))})});
    // One data set of ten leaves a point, and that point keeps the filter's bytes charged to the
    // session.
    ServerResponseRecord held = query(FirstRequest({Type(2, kPumpType)}, filter, 1));
    ASSERT_EQ(held.continuationPoint.getLength(), 4u);
    const unsigned long long each = m_session->getFilterElementBudget()->heldBytes();
    ASSERT_GT(each, 200u);
    // One filter fits, but two together need 2 * each bytes, a single byte more than allowed. The
    // session still has room for a second one's elements, so the refusal is about bytes.
    ASSERT_EQ(code(m_app->setMaxFilterBytesPerSession_API(2 * each - 1)), OpcUa_Good);
    // This query would need no point of its own, yet it is refused: the filter is charged when the
    // query starts and not only when a point keeps it.
    EXPECT_EQ(code(query(FirstRequest({Type(2, kPumpType)}, filter)).serviceResult), OpcUa_BadTooManyOperations);
    EXPECT_EQ(next(Bytes(held.continuationPoint), true), OpcUa_Good);
    response();
    EXPECT_EQ(m_session->getFilterElementBudget()->heldBytes(), 0u);
    EXPECT_EQ(code(query(FirstRequest({Type(2, kPumpType)}, filter)).serviceResult), OpcUa_Good);
}

// ---- threads and session close -------------------------------------------------

TEST_F(QueryTest, LateReadsWhileTheSessionClosesAnswerOnceOrNot) {
    TestServiceApplication::setDeferred(true);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        // Clears the records of the round before, since the answers are counted over the whole
        // list below. Deferring is switched on again after the reset, so that reads are kept back
        // in this round too.
        TestServiceApplication::reset();
        TestServiceApplication::setDeferred(true);
        // A new session for each round, because the round closes it. The fixture's own session
        // stays out of this.
        KwCmnPointer<QxServerSession> session = newSession(100 + round);
        KwCmnPointer<QxServerQueryTransaction> t = makeQuery(session.get());
        const FirstRequest request({Type(2, kPumpType, {Data("/2:Speed", 13)})},
                                   Filter({Element(2, {PathAttr(kPumpType, "/2:Speed"), Lit(Int32(-1))})}), 3);
        ASSERT_EQ(code(t->setClientRequest(&request.r)), OpcUa_Good);
        t->start();
        // Each read step is completed late from another thread while the session closes.
        std::thread closer([session] { session->close(nullptr); });
        // Two steps at most: the reads of the where clause and those of the data to return. The
        // close may end the query before either, so the wait also stops once the transaction is
        // finished, and the loop is left if no read came.
        for (size_t step = 0; step < 2; ++step) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (TestServiceApplication::kept().size() <= step && std::chrono::steady_clock::now() < deadline &&
                   t->getStep() < QxServerQueryTransaction::Step_Finished)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (TestServiceApplication::kept().size() <= step) break;
            KwCmnPointer<QxServerDataTransaction> reads = TestServiceApplication::kept()[step];
            // Completes the whole read transaction at once from a thread of its own, without
            // values. What counts is the moment it arrives relative to the close, which varies
            // from round to round.
            std::thread completer([reads] { reads->complete_API(QxStatus(OpcUa_Good)); });
            completer.join();
        }
        closer.join();
        // Neither joined thread has to be the one that finishes the query, so the last step is
        // waited for separately.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (t->getStep() != QxServerQueryTransaction::Step_Finished && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(t->getStep(), QxServerQueryTransaction::Step_Finished);
        size_t answers = 0;
        for (const ServerResponseRecord& r : TestServiceApplication::records())
            if (r.serviceType == ServiceType_QueryFirst) ++answers;
        EXPECT_EQ(answers, 1u);  // the close's fault or the response, never both
        // The limit of three would normally leave a point. The closed session must not keep one,
        // whichever side won.
        EXPECT_EQ(session->getContinuationPointCount(QxServerContinuationPoint::Query), 0u);
    }
}

TEST_F(QueryTest, WorkItemAndFailedSendAreLogged) {
    LogCapture log;
    query(FirstRequest({Type(2, kPumpType, {Data("/2:Speed", 13)})}));
    // The work item logs once the read it started returns, which may be after the response.
    bool workItem = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The log is polled, since the response may arrive before the work item has returned and
    // written its record.
    while (!workItem && std::chrono::steady_clock::now() < deadline) {
        for (const CapturedRecord& record : log.records()) {
            // rfind with position 0 looks for the text at the very start of the message only, so
            // records that merely contain it are skipped.
            if (record.message.rfind("WorkItem 53 took ", 0) != 0) continue;
            workItem = true;
            // The prefix is 17 characters long, so the number starts there, and stoul stops at the
            // letters ms. Rebuilding the message from the number then shows that nothing else
            // follows.
            const unsigned long ms = std::stoul(record.message.substr(17));
            EXPECT_EQ(record.message, "WorkItem 53 took " + std::to_string(ms) + "ms");
            // The level depends on the time taken, which a test cannot fix, so the expectation is
            // derived from the logged number: 499 is still Info and 500 a Warning.
            EXPECT_EQ(record.level, ms > 499 ? NaltoUtil::TraceLevel::Warning : NaltoUtil::TraceLevel::Info);
        }
        if (!workItem) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(workItem);
    // Nobody to answer: the session went before the response; the point it made goes with it.
    KwCmnPointer<QxServerQueryTransaction> t = makeQuery(m_session.get());
    const FirstRequest request({Type(2, kPumpType)}, ContentFilterStruct(), 3);
    ASSERT_EQ(code(t->setClientRequest(&request.r)), OpcUa_Good);
    // Comes after the request was accepted and before it runs, so the query does its work and
    // fails only when it tries to send.
    m_session->setActivated(false);
    t->start();
    bool failed = false;
    // Looked up without waiting: this query needs no reads, so it runs to its end on this thread
    // within start().
    for (const CapturedRecord& record : log.records())
        failed = failed || record.message == "An error occurred while sending Query response: BadSessionClosed";
    EXPECT_TRUE(failed);
    EXPECT_EQ(m_session->getContinuationPointCount(QxServerContinuationPoint::Query), 0u);
}

// With no read handler installed the query must not wait for values that nobody will deliver: it
// answers Good with what it can tell without reading.
TEST_F(QueryTest, WithoutReadHandlingTheQueryStillAnswers) {
    s_QxServerCallbacks.m_QxSReadTransactionHandleRequests = nullptr;
    // Values nobody reads stay empty; candidates whose where clause needs one are dropped.
    ServerResponseRecord r = query(FirstRequest({Type(2, kPumpType, {Data("", 3)})}));
    EXPECT_EQ(code(r.serviceResult), OpcUa_Good);
    // The matches themselves need no read, so all ten pumps are there and only their value is
    // empty.
    ASSERT_EQ(NodeNumbers(r.queryDataSets), Range(Pump(0), kPumps));
    EXPECT_EQ(r.queryDataSets[0].m_values[0].getDataType(), 0u);
    // Speed cannot be had without a read, so the comparison holds for no pump and the result is
    // empty without being an error.
    r = query(FirstRequest({Type(2, kPumpType)}, Filter({Element(4, {PathAttr(kPumpType, "/2:Speed"), Lit(Int32(0))})})));
    EXPECT_EQ(code(r.serviceResult), OpcUa_Good);
    EXPECT_TRUE(r.queryDataSets.empty());
}

}  // namespace

}  // namespace query_test
