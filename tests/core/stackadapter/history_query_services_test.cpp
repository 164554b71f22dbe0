// HistoryRead, QueryFirst and QueryNext over a real stack endpoint whose
// secure listener is a fake, against a small address space and the in-memory
// history of the test history application: the request-level refusals in
// their order, each item's check, continuation points that continue a read
// once and only in their own session, releases, reads that end unanswered,
// and queries in portions.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/application/qxapplication.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverobject.h"
#include "core/server/qxserverobjecttype.h"
#include "core/server/qxserverquerytransaction.h"
#include "core/server/qxserverreferencetype.h"
#include "core/server/qxserversession.h"
#include "core/server/qxservervariable.h"
#include "core/stackadapter/foundationstack.h"
#include "core/types/nodeidstruct.h"
#include "core/types/relativepathstruct.h"
#include "core/server/filter_builder.h"
#include "nalto_thread.h"
#include "opcua_memory.h"
#include "opcua_servicetypes.h"
#include "qx_workitemprocessor.h"
#include "stack_endpoint_fixture.h"
#include "utils/failing_stack_allocations.h"
#include "utils/log_capture.h"
#include "utils/test_history_application.h"
#include "test_status.h"

namespace history_query_services_test {

namespace {

using EndpointTest::Bytes;
using EndpointTest::Message;
using StackEndpointTest::Token;
using App = TestHistoryApplication;

const char* const cUrl = "opc.tcp://127.0.0.1:4841/history";
const unsigned short cAccessKey = 9;

NodeIdStruct Id(unsigned short ns, unsigned int number) {
    NodeIdStruct id;
    id.setNumeric_API(ns, number);
    return id;
}

// The fixture's nodes, all in namespace 2.
enum : unsigned int {
    cHistorised = 10,  // AccessLevel read + history; user groups: 0 may read history, 1 may not
    cCurrentOnly = 11, // AccessLevel read only
    cArchive = 20,     // an Object whose EventNotifier has the history bit
    cNotifier = 21,    // an Object that only notifies
    cPumpType = 30,    // an ObjectType with cPumps instances
    cUnknown = 99
};
const unsigned int cPumps = 5;

enum class Kind { Raw, Modified, Processed, Events, AtTime, Other, Undecoded, None };

// One HistoryRead item: the node and the point it names (empty: none).
struct Item {
    unsigned int node;
    std::vector<unsigned char> point;
    const char* range = nullptr;  // the IndexRange text (null: none)
};

struct HistoryCall {
    Kind kind = Kind::Raw;
    std::vector<Item> items;
    int timestamps = 0;
    bool release = false;
    unsigned int perNode = 4;
    int aggregates = -1;  // processed: the number of aggregate types, -1 one per item
    OpcUa_UInt32 timeoutHint = 0;
    OpcUa_UInt32 diagnostics = 0;
    // Events: the filter's select clauses (each a path of pathDepth names of nameLength characters) and where clause elements.
    unsigned int selectClauses = 0;
    unsigned int pathDepth = 1;
    unsigned int nameLength = 8;
    unsigned int whereElements = 0;
};

// The filter of an event read, as HistoryCall describes it.
EventFilterStruct EventFilterOf(const HistoryCall& call) {
    EventFilterStruct filter;
    if (call.selectClauses != 0) {
        filter.m_selectClauses = RecordList::Allocate<SimpleAttributeOperandStruct>(call.selectClauses);
        filter.m_noOfSelectClauses = call.selectClauses;
    }
    for (unsigned int i = 0; i < call.selectClauses; ++i) {
        SimpleAttributeOperandStruct& clause = filter.m_selectClauses[i];
        clause.m_typeDefinitionId = Id(0, 2041);
        clause.m_attributeId = 13;
        for (unsigned int k = 0; k < call.pathDepth; ++k) {
            const std::string name(call.nameLength, static_cast<char>('a' + (i + k) % 26));
            EXPECT_EQ(code(clause.addBrowsePath(QualifiedNameStruct(name.c_str(), 0))), OpcUa_Good);
        }
    }
    const int cIsNull = 1;
    const std::vector<ContentFilterElementStruct> elements(call.whereElements,
                                                           fb::Element(cIsNull, {fb::Field("Severity")}));
    if (!elements.empty()) filter.m_whereClause = fb::Filter(elements);
    return filter;
}

// What a HistoryRead got back.
struct Answer : StackEndpointTest::Reply {
    std::vector<OpcUa_StatusCode> statuses;
    std::vector<std::vector<unsigned char>> points;
    std::vector<std::vector<int>> values;  // each item's Int32 values (raw, processed as int) or event fields
    OpcUa_Int32 infos = -1;
    // Query responses
    std::vector<unsigned int> dataSets;  // node numbers
    std::vector<unsigned char> queryPoint;
    OpcUa_Int32 stringTable = -1;
    OpcUa_Int32 parsingResults = -1;
};

std::vector<unsigned char> PointBytes(const OpcUa_ByteString& bytes) {
    if (bytes.Length <= 0 || bytes.Data == nullptr) return {};
    return std::vector<unsigned char>(bytes.Data, bytes.Data + bytes.Length);
}

OpcUa_DateTime Time(unsigned long long value) {
    OpcUa_DateTime t;
    DateTimeStruct(value).get(t);
    return t;
}

template <class Record>
Record* Array(size_t count) {
    return static_cast<Record*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(count * sizeof(Record))));
}

void Header(OpcUa_RequestHeader& h, const OpcUa_NodeId& token, OpcUa_UInt32 timeoutHint = 0,
            OpcUa_UInt32 diagnostics = 0) {
    NodeIdStruct copy;
    EXPECT_EQ(code(copy.set(token)), OpcUa_Good);
    EXPECT_EQ(code(copy.get(h.AuthenticationToken)), OpcUa_Good);
    h.RequestHandle = 77;
    h.TimeoutHint = timeoutHint;
    h.ReturnDiagnostics = diagnostics;
}

void Details(OpcUa_ExtensionObject& details, const HistoryCall& call) {
    void* body = nullptr;
    switch (call.kind) {
        case Kind::Raw:
        case Kind::Modified: {
            ASSERT_EQ(OpcUa_EncodeableObject_CreateExtension(&OpcUa_ReadRawModifiedDetails_EncodeableType, &details,
                                                             &body),
                      OpcUa_Good);
            OpcUa_ReadRawModifiedDetails* raw = static_cast<OpcUa_ReadRawModifiedDetails*>(body);
            raw->IsReadModified = call.kind == Kind::Modified;
            raw->StartTime = Time(App::cBase);
            raw->EndTime = Time(App::cBase + 100 * App::cSecond);
            raw->NumValuesPerNode = call.perNode;
            break;
        }
        case Kind::Processed: {
            ASSERT_EQ(OpcUa_EncodeableObject_CreateExtension(&OpcUa_ReadProcessedDetails_EncodeableType, &details,
                                                             &body),
                      OpcUa_Good);
            OpcUa_ReadProcessedDetails* processed = static_cast<OpcUa_ReadProcessedDetails*>(body);
            processed->StartTime = Time(App::cBase);
            processed->EndTime = Time(App::cBase + 5 * App::cSecond);
            processed->ProcessingInterval = 2000.0;
            const size_t count = call.aggregates < 0 ? call.items.size() : static_cast<size_t>(call.aggregates);
            if (count != 0) {
                processed->AggregateType = Array<OpcUa_NodeId>(count);
                processed->NoOfAggregateType = static_cast<OpcUa_Int32>(count);
                for (size_t i = 0; i < count; ++i) {
                    OpcUa_NodeId_Initialize(&processed->AggregateType[i]);
                    processed->AggregateType[i].Identifier.Numeric = 2342;  // Average
                }
            }
            break;
        }
        case Kind::Events: {
            ASSERT_EQ(OpcUa_EncodeableObject_CreateExtension(&OpcUa_ReadEventDetails_EncodeableType, &details, &body),
                      OpcUa_Good);
            OpcUa_ReadEventDetails* events = static_cast<OpcUa_ReadEventDetails*>(body);
            events->StartTime = Time(App::cBase);
            events->NumValuesPerNode = call.perNode;
            ASSERT_EQ(code(EventFilterOf(call).get(events->Filter, PreferredLocales())), OpcUa_Good);
            break;
        }
        case Kind::AtTime:
            ASSERT_EQ(OpcUa_EncodeableObject_CreateExtension(&OpcUa_ReadAtTimeDetails_EncodeableType, &details, &body),
                      OpcUa_Good);
            break;
        case Kind::Other:
            ASSERT_EQ(OpcUa_EncodeableObject_CreateExtension(&OpcUa_ReadValueId_EncodeableType, &details, &body),
                      OpcUa_Good);
            break;
        case Kind::Undecoded:
            // A body of a type nobody knows stays undecoded.
            details.Encoding = OpcUa_ExtensionObjectEncoding_Binary;
            details.TypeId.NodeId.Identifier.Numeric = 65000;
            details.Body.Binary.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(2));
            details.Body.Binary.Data[0] = details.Body.Binary.Data[1] = 7;
            details.Body.Binary.Length = 2;
            break;
        case Kind::None:
            break;
    }
}

Bytes HistoryReadRequest(const OpcUa_NodeId& token, const HistoryCall& call) {
    void* record = nullptr;
    EXPECT_EQ(OpcUa_EncodeableObject_Create(&OpcUa_HistoryReadRequest_EncodeableType, &record), OpcUa_Good);
    OpcUa_HistoryReadRequest* request = static_cast<OpcUa_HistoryReadRequest*>(record);
    Header(request->RequestHeader, token, call.timeoutHint, call.diagnostics);
    Details(request->HistoryReadDetails, call);
    request->TimestampsToReturn = static_cast<OpcUa_TimestampsToReturn>(call.timestamps);
    request->ReleaseContinuationPoints = call.release;
    if (!call.items.empty()) {
        request->NodesToRead = Array<OpcUa_HistoryReadValueId>(call.items.size());
        request->NoOfNodesToRead = static_cast<OpcUa_Int32>(call.items.size());
    }
    for (size_t i = 0; i < call.items.size(); ++i) {
        OpcUa_HistoryReadValueId& item = request->NodesToRead[i];
        OpcUa_HistoryReadValueId_Initialize(&item);
        Id(2, call.items[i].node).get(item.NodeId);
        if (call.items[i].range != nullptr) OpcUa_String_AttachCopy(&item.IndexRange, call.items[i].range);
        const std::vector<unsigned char>& point = call.items[i].point;
        if (!point.empty()) {
            item.ContinuationPoint.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(point.size())));
            memcpy(item.ContinuationPoint.Data, point.data(), point.size());
            item.ContinuationPoint.Length = static_cast<OpcUa_Int32>(point.size());
        }
    }
    Bytes bytes = EndpointTest::EncodeMessage(record, &OpcUa_HistoryReadRequest_EncodeableType);
    OpcUa_EncodeableObject_Delete(&OpcUa_HistoryReadRequest_EncodeableType, &record);
    return bytes;
}

// A path of count Organizes elements to nodes named 2:Pump, which no pump has below it.
std::string PumpPath(unsigned int count) {
    std::string text;
    for (unsigned int i = 0; i < count; ++i) text += "/2:Pump";
    return text;
}

/* QueryFirst for instances of the types (no data to return unless asked), at
 * most maxDataSets a portion; the value to return follows a path of
 * pathElements elements, and filterPathElements gives a where clause whose
 * one AttributeOperand follows a path of that many. */
Bytes QueryFirstRequest(const OpcUa_NodeId& token, const std::vector<unsigned int>& types, unsigned int maxDataSets,
                        bool withView = false, bool readValues = false, OpcUa_UInt32 diagnostics = 0,
                        unsigned int pathElements = 0, unsigned int filterPathElements = 0) {
    void* record = nullptr;
    EXPECT_EQ(OpcUa_EncodeableObject_Create(&OpcUa_QueryFirstRequest_EncodeableType, &record), OpcUa_Good);
    OpcUa_QueryFirstRequest* request = static_cast<OpcUa_QueryFirstRequest*>(record);
    Header(request->RequestHeader, token, 0, diagnostics);
    request->MaxDataSetsToReturn = maxDataSets;
    if (withView) Id(2, cArchive).get(request->View.ViewId);
    if (!types.empty()) {
        request->NodeTypes = Array<OpcUa_NodeTypeDescription>(types.size());
        request->NoOfNodeTypes = static_cast<OpcUa_Int32>(types.size());
    }
    for (size_t i = 0; i < types.size(); ++i) {
        OpcUa_NodeTypeDescription& type = request->NodeTypes[i];
        OpcUa_NodeTypeDescription_Initialize(&type);
        Id(2, types[i]).get(type.TypeDefinitionNode.NodeId);
        if (readValues) {
            // The BrowseName of every instance, which the application's Read serves.
            type.DataToReturn = Array<OpcUa_QueryDataDescription>(1);
            type.NoOfDataToReturn = 1;
            OpcUa_QueryDataDescription_Initialize(&type.DataToReturn[0]);
            type.DataToReturn[0].AttributeId = 3;
            if (pathElements != 0) {
                RelativePathStruct path;
                EXPECT_EQ(code(RelativePathStruct::parse(PumpPath(pathElements).c_str(), path, nullptr)), OpcUa_Good);
                EXPECT_EQ(code(path.get(type.DataToReturn[0].RelativePath)), OpcUa_Good);
            }
        }
    }
    if (filterPathElements != 0) {
        const int cEquals = 0;
        AttributeOperandStruct operand;
        operand.m_nodeId = Id(2, cPumpType);
        EXPECT_EQ(code(RelativePathStruct::parse(PumpPath(filterPathElements).c_str(), operand.m_browsePath, nullptr)),
                  OpcUa_Good);
        operand.m_attributeId = 13;
        FilterOperandStruct attribute;
        attribute.setAttributeOperand_API(&operand);
        const ContentFilterStruct filter = fb::Filter({fb::Element(cEquals, {attribute, fb::Lit(fb::Int32(1))})});
        EXPECT_EQ(code(filter.get(request->Filter, PreferredLocales())), OpcUa_Good);
    }
    Bytes bytes = EndpointTest::EncodeMessage(record, &OpcUa_QueryFirstRequest_EncodeableType);
    OpcUa_EncodeableObject_Delete(&OpcUa_QueryFirstRequest_EncodeableType, &record);
    return bytes;
}

Bytes QueryNextRequest(const OpcUa_NodeId& token, const std::vector<unsigned char>& point, bool release = false) {
    void* record = nullptr;
    EXPECT_EQ(OpcUa_EncodeableObject_Create(&OpcUa_QueryNextRequest_EncodeableType, &record), OpcUa_Good);
    OpcUa_QueryNextRequest* request = static_cast<OpcUa_QueryNextRequest*>(record);
    Header(request->RequestHeader, token);
    request->ReleaseContinuationPoint = release;
    if (!point.empty()) {
        request->ContinuationPoint.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(point.size())));
        memcpy(request->ContinuationPoint.Data, point.data(), point.size());
        request->ContinuationPoint.Length = static_cast<OpcUa_Int32>(point.size());
    }
    Bytes bytes = EndpointTest::EncodeMessage(record, &OpcUa_QueryNextRequest_EncodeableType);
    OpcUa_EncodeableObject_Delete(&OpcUa_QueryNextRequest_EncodeableType, &record);
    return bytes;
}

template <class Response>
void CollectQuery(Answer& answer, const Response& response, const OpcUa_ByteString& point) {
    for (OpcUa_Int32 i = 0; i < response.NoOfQueryDataSets; ++i)
        answer.dataSets.push_back(response.QueryDataSets[i].NodeId.NodeId.Identifier.Numeric);
    answer.queryPoint = PointBytes(point);
    answer.infos = response.ResponseHeader.ServiceDiagnostics.SymbolicId != -1 ? 1 : 0;
    answer.stringTable = response.ResponseHeader.NoOfStringTable;
}

class HistoryQueryServices : public StackEndpointTest::Fixture {
protected:
    HistoryQueryServices() : Fixture(cUrl) {}

    void SetUp() override {
        Fixture::SetUp();
        App::advise(s_QxServerCallbacks);
        App::reset();
        root = new QxServerAddressSpaceRoot();
        QxServerAddressSpaceRoot::m_instance = root.get();
        buildNodes();
    }
    void TearDown() override {
        for (const KwCmnPointer<QxServerDataTransaction>& kept : App::kept())
            kept->complete_API(QxStatus(OpcUa_BadShutdown));
        App::reset();
        ServerWorkItemProcessor::destroy();
        for (KwCmnPointer<QxServerSession>& s : sessions) {
            std::vector<KwCmnPointer<QxServerContinuationPoint>> left;
            s->removeAllContinuationPoints(left);
        }
        sessions.clear();
        nodes.clear();
        QxServerAddressSpaceRoot::destroy();
        root = nullptr;
        Fixture::TearDown();
    }

    template <class Node>
    KwCmnPointer<Node> add(unsigned int number, const char* name, unsigned short ns = 2) {
        KwCmnPointer<Node> node(new Node());
        node->m_nodeId = Id(ns, number);
        QualifiedNameStruct browseName(name, ns);
        node->setBrowseName_API(&browseName);
        EXPECT_EQ(code(root->addNode(node.get())), OpcUa_Good) << name;
        nodes.push_back(KwCmnPointer<QxServerBaseNode>(node.get()));
        return node;
    }

    void buildNodes() {
        AccessPatternStruct group;
        group.m_key = cAccessKey;
        const unsigned char bytes[] = {0x05, 0x01};
        group.setAccessField(2, bytes);
        ASSERT_EQ(code(app->setAccessGroup_API(&group)), OpcUa_Good);
        KwCmnPointer<QxServerVariable> historised = add<QxServerVariable>(cHistorised, "Historised");
        historised->setAccessLevel_API(0x05);
        ASSERT_EQ(code(historised->setAccessGroupKey_API(cAccessKey)), OpcUa_Good);
        add<QxServerVariable>(cCurrentOnly, "CurrentOnly")->setAccessLevel_API(0x01);
        ASSERT_EQ(code(add<QxServerObject>(cArchive, "Archive")->setEventNotifier_API(0x05)), OpcUa_Good);
        ASSERT_EQ(code(add<QxServerObject>(cNotifier, "Notifier")->setEventNotifier_API(0x01)), OpcUa_Good);
        /* Instances of a type for the queries, organized under the Root
         * folder where the query's walk starts: HasTypeDefinition from each
         * to the type. */
        const struct {
            unsigned int id, parent;
            const char* name;
        } referenceTypes[] = {{31, 0, "References"},           {33, 31, "HierarchicalReferences"},
                              {32, 31, "NonHierarchicalReferences"}, {35, 33, "Organizes"},
                              {40, 32, "HasTypeDefinition"},   {45, 33, "HasSubtype"}};
        for (const auto& row : referenceTypes) {
            KwCmnPointer<QxServerReferenceType> type = add<QxServerReferenceType>(row.id, row.name, 0);
            type->setIsAbstract_API(row.parent == 0);
            type->setIsSymmetric_API(false);
        }
        for (const auto& row : referenceTypes)
            if (row.parent != 0) link(Id(0, row.parent), 45, Id(0, row.id));
        add<QxServerObject>(84, "Root", 0);
        add<QxServerObjectType>(cPumpType, "PumpType");
        for (unsigned int i = 0; i < cPumps; ++i) {
            add<QxServerObject>(100 + i, "Pump");
            link(Id(0, 84), 35, Id(2, 100 + i));
            link(Id(2, 100 + i), 40, Id(2, cPumpType));
        }
    }
    void link(const NodeIdStruct& source, unsigned int referenceType, const NodeIdStruct& target) {
        const NodeIdStruct type = Id(0, referenceType);
        KwCmnPointer<QxServerBaseNode> from = root->getNodeInternal(&source);
        KwCmnPointer<QxServerBaseNode> to = root->getNodeInternal(&target);
        ASSERT_FALSE(from.isNull() || to.isNull());
        ASSERT_EQ(code(from->addReference(to.get(), &type, false)), OpcUa_Good);
    }

    KwCmnPointer<QxServerSession> session(Token& token, unsigned int userGroup = 0) {
        KwCmnPointer<QxServerSession> made = Fixture::session(token, true);
        made->setUserGroupIndex(userGroup);
        sessions.push_back(made);
        return made;
    }

    static void results(const Message& message, Answer& answer) {
        if (answer.typeId == OpcUa_HistoryReadResponse_EncodeableType.TypeId) {
            const OpcUa_HistoryReadResponse* response = message.as<OpcUa_HistoryReadResponse>();
            for (OpcUa_Int32 i = 0; i < response->NoOfResults; ++i) {
                const OpcUa_HistoryReadResult& result = response->Results[i];
                answer.statuses.push_back(result.StatusCode);
                answer.points.push_back(PointBytes(result.ContinuationPoint));
                std::vector<int> values;
                const OpcUa_ExtensionObject& data = result.HistoryData;
                if (data.Encoding == OpcUa_ExtensionObjectEncoding_EncodeableObject &&
                    data.Body.EncodeableObject.Type != nullptr &&
                    data.Body.EncodeableObject.Type->TypeId == OpcUa_HistoryData_EncodeableType.TypeId) {
                    const OpcUa_HistoryData* history = static_cast<const OpcUa_HistoryData*>(data.Body.EncodeableObject.Object);
                    for (OpcUa_Int32 j = 0; j < history->NoOfDataValues; ++j) {
                        const OpcUa_Variant& v = history->DataValues[j].Value;
                        values.push_back(v.Datatype == OpcUaType_Int32    ? v.Value.Int32
                                         : v.Datatype == OpcUaType_Double ? static_cast<int>(v.Value.Double)
                                                                          : -1);
                    }
                } else if (data.Encoding == OpcUa_ExtensionObjectEncoding_EncodeableObject &&
                           data.Body.EncodeableObject.Type != nullptr &&
                           data.Body.EncodeableObject.Type->TypeId == OpcUa_HistoryEvent_EncodeableType.TypeId) {
                    const OpcUa_HistoryEvent* events = static_cast<const OpcUa_HistoryEvent*>(data.Body.EncodeableObject.Object);
                    for (OpcUa_Int32 j = 0; j < events->NoOfEvents; ++j)
                        values.push_back(events->Events[j].NoOfEventFields == 1
                                             ? events->Events[j].EventFields[0].Value.Int32
                                             : -1);
                }
                else ADD_FAILURE() << "history data of encoding " << data.Encoding;
                answer.values.push_back(values);
            }
            answer.infos = response->NoOfDiagnosticInfos;
        } else if (answer.typeId == OpcUa_QueryFirstResponse_EncodeableType.TypeId) {
            const OpcUa_QueryFirstResponse* response = message.as<OpcUa_QueryFirstResponse>();
            CollectQuery(answer, *response, response->ContinuationPoint);
            answer.parsingResults = response->NoOfParsingResults;
        } else if (answer.typeId == OpcUa_QueryNextResponse_EncodeableType.TypeId) {
            const OpcUa_QueryNextResponse* response = message.as<OpcUa_QueryNextResponse>();
            CollectQuery(answer, *response, response->RevisedContinuationPoint);
        }
    }
    Answer collect() { return collectWith<Answer>(&results); }
    Answer send(const Bytes& bytes) { return sendWith<Answer>(bytes, &results); }
    Answer history(const Token& token, const HistoryCall& call) { return send(HistoryReadRequest(token.id, call)); }
    static void expectHistory(const Answer& answer, const std::vector<OpcUa_StatusCode>& statuses) {
        EXPECT_EQ(answer.ends, 1u);
        ASSERT_EQ(answer.typeId, OpcUa_HistoryReadResponse_EncodeableType.TypeId);
        EXPECT_EQ(answer.result, OpcUa_Good);
        EXPECT_EQ(answer.statuses, statuses);
    }
    // The raw read the deferred history application kept first reads its pages now.
    void finishKeptRead() {
        ASSERT_FALSE(App::kept().empty());
        KwCmnPointer<QxServerHistoryReadRawTransaction> kept(
            static_cast<QxServerHistoryReadRawTransaction*>(App::kept()[0].get()));
        for (const KwCmnPointer<QxServerHistoryReadRequest>& request : kept->getRequests())
            App::readRawRequest(kept.get(), request.get());
    }
    size_t historyPoints(QxServerSession& s) {
        return s.getContinuationPointCount(QxServerContinuationPoint::HistoryReadRaw);
    }

    KwCmnPointer<QxServerAddressSpaceRoot> root;
    std::vector<KwCmnPointer<QxServerBaseNode>> nodes;
    std::vector<KwCmnPointer<QxServerSession>> sessions;
};

// ---------------------------------------------------------------- HistoryRead: the whole call

TEST_F(HistoryQueryServices, HistoryReadRefusesTheWholeCallInOrder) {
    Token token;
    session(token);
    const std::vector<Item> one = {{cHistorised, {}}};
    const std::vector<Item> three = {{cHistorised, {}}, {cHistorised, {}}, {cHistorised, {}}};
    const struct {
        const char* what;
        Kind kind;
        std::vector<Item> items;
        int timestamps;
        unsigned int limit;
        int aggregates;
        OpcUa_StatusCode expected;
    } cases[] = {
        {"no items", Kind::Raw, {}, 0, 10000, -1, OpcUa_BadNothingToDo},
        {"no items before Neither", Kind::AtTime, {}, 3, 10000, -1, OpcUa_BadNothingToDo},
        {"too many", Kind::Raw, three, 0, 2, -1, OpcUa_BadTooManyOperations},
        {"too many before Neither", Kind::Raw, three, 3, 2, -1, OpcUa_BadTooManyOperations},
        {"at the limit", Kind::Raw, three, 0, 3, -1, OpcUa_Good},
        {"Neither", Kind::Raw, one, 3, 10000, -1, OpcUa_BadInvalidTimestampArgument},
        {"Neither before the details", Kind::Undecoded, one, 3, 10000, -1, OpcUa_BadInvalidTimestampArgument},
        {"TimestampsToReturn 4", Kind::Raw, one, 4, 10000, -1, OpcUa_BadTimestampsToReturnInvalid},
        {"Both", Kind::Raw, one, 2, 10000, -1, OpcUa_Good},
        {"no details", Kind::None, one, 0, 10000, -1, OpcUa_BadHistoryOperationInvalid},
        {"undecoded details", Kind::Undecoded, one, 0, 10000, -1, OpcUa_BadHistoryOperationInvalid},
        {"details of another type", Kind::Other, one, 0, 10000, -1, OpcUa_BadHistoryOperationInvalid},
        {"at time", Kind::AtTime, one, 0, 10000, -1, OpcUa_BadHistoryOperationUnsupported},
        {"modified", Kind::Modified, one, 0, 10000, -1, OpcUa_BadHistoryOperationUnsupported},
        {"two aggregates for three nodes", Kind::Processed, three, 0, 10000, 2, OpcUa_BadAggregateListMismatch},
        {"three aggregates for three nodes", Kind::Processed, three, 0, 10000, 3, OpcUa_Good},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(code(app->setMaxOperationsPerRequest_API(c.limit)), OpcUa_Good);
        HistoryCall call;
        call.kind = c.kind;
        call.items = c.items;
        call.timestamps = c.timestamps;
        call.aggregates = c.aggregates;
        const int calls = App::calls();
        const unsigned int failed = diagnostics->getFailedRequestCount();
        log.clear();
        const Answer answer = history(token, call);
        if (c.expected != OpcUa_Good) {
            expectFault(answer, c.expected);
            EXPECT_EQ(App::calls(), calls);
            EXPECT_EQ(diagnostics->getFailedRequestCount(), failed + 1);
            EXPECT_EQ(logged("Invalid extension object for HistoryRead provided", NaltoUtil::TraceLevel::Error),
                      c.expected == OpcUa_BadHistoryOperationInvalid);
        } else {
            expectHistory(answer, std::vector<OpcUa_StatusCode>(c.items.size(), OpcUa_Good));
            EXPECT_EQ(App::calls(), calls + 1);
        }
    }
}

/* An event read's filter is bounded as an event item's is, before the
 * details are copied: beyond a bound the whole call is refused and the
 * application never sees it. */
TEST_F(HistoryQueryServices, HistoryReadEventFiltersAreBounded) {
    Token token;
    KwCmnPointer<QxServerSession> reader = session(token);
    reader->setUserGroupIndex(1);
    ASSERT_EQ(code(app->setMaxFilterBrowsePathElements_API(3)), OpcUa_Good);
    HistoryCall call;
    call.kind = Kind::Events;
    call.items = {{cArchive, {}}};
    call.selectClauses = 1;
    call.nameLength = 1;
    call.pathDepth = 3;
    int calls = App::calls();
    expectHistory(history(token, call), {OpcUa_Good});
    EXPECT_EQ(App::calls(), calls + 1);
    call.pathDepth = 4;
    calls = App::calls();
    log.clear();
    expectFault(history(token, call), OpcUa_BadTooManyOperations);
    EXPECT_EQ(App::calls(), calls);
    EXPECT_TRUE(logged("Filter refused: a select clause has a browse path of 4 elements, beyond "
                       "MaxFilterBrowsePathElements (3)",
                       NaltoUtil::TraceLevel::Error));
}

// ---------------------------------------------------------------- HistoryRead: the items

TEST_F(HistoryQueryServices, HistoryReadChecksEveryItemByKindNodeClassAndRights) {
    Token token;
    KwCmnPointer<QxServerSession> reader = session(token);
    const struct {
        const char* what;
        Kind kind;
        unsigned int node;
        unsigned int userGroup;
        OpcUa_StatusCode expected;
        std::vector<int> values;
        const char* range = nullptr;
    } cases[] = {
        {"raw of a historised variable", Kind::Raw, cHistorised, 0, OpcUa_Good, {0, 1, 2, 3}},
        {"raw by a user without history read", Kind::Raw, cHistorised, 1, OpcUa_BadUserAccessDenied, {}},
        {"raw of a variable without history", Kind::Raw, cCurrentOnly, 0, OpcUa_BadNotReadable, {}},
        {"raw of an Object", Kind::Raw, cArchive, 0, OpcUa_BadNotReadable, {}},
        {"raw of an unknown node", Kind::Raw, cUnknown, 0, OpcUa_BadNodeIdUnknown, {}},
        {"processed of a historised variable", Kind::Processed, cHistorised, 0, OpcUa_Good, {0, 1}},
        {"processed of an Object", Kind::Processed, cArchive, 0, OpcUa_BadNotReadable, {}},
        {"processed by a user without history read", Kind::Processed, cHistorised, 1, OpcUa_BadUserAccessDenied, {}},
        {"events of an archiving Object", Kind::Events, cArchive, 1, OpcUa_Good, {0, 1, 2, 3}},
        {"events of an Object without the history bit", Kind::Events, cNotifier, 0, OpcUa_BadNotReadable, {}},
        {"events of a variable", Kind::Events, cHistorised, 0, OpcUa_BadNotReadable, {}},
        {"events of an unknown node", Kind::Events, cUnknown, 0, OpcUa_BadNodeIdUnknown, {}},
        // A range that does not parse selects nothing: the item is refused before the application sees it.
        {"raw with a reversed range", Kind::Raw, cHistorised, 0, OpcUa_BadIndexRangeInvalid, {}, "5:2"},
        {"raw with text after a range", Kind::Raw, cHistorised, 0, OpcUa_BadIndexRangeInvalid, {}, "1:3,x"},
        {"processed with a range that is no number", Kind::Processed, cHistorised, 0, OpcUa_BadIndexRangeInvalid,
         {}, "x"},
        {"events with a range that does not parse", Kind::Events, cArchive, 1, OpcUa_BadIndexRangeInvalid, {}, "-1"},
        {"a refusal of the node comes first", Kind::Raw, cUnknown, 0, OpcUa_BadNodeIdUnknown, {}, "5:2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reader->setUserGroupIndex(c.userGroup);
        HistoryCall call;
        call.kind = c.kind;
        call.items = {{c.node, {}, c.range}};
        const Answer answer = history(token, call);
        expectHistory(answer, {c.expected});
        ASSERT_EQ(answer.values.size(), 1u);
        EXPECT_EQ(answer.values[0], c.values);
        EXPECT_EQ(answer.infos, 0);
    }
    // A failed item fails only itself; the results keep the call's order.
    reader->setUserGroupIndex(0);
    const size_t points = historyPoints(*reader);
    HistoryCall mixed;
    mixed.items = {{cCurrentOnly, {}}, {cHistorised, {}}, {cUnknown, {}}};
    const Answer answer = history(token, mixed);
    expectHistory(answer, {OpcUa_BadNotReadable, OpcUa_Good, OpcUa_BadNodeIdUnknown});
    EXPECT_EQ(answer.values[1], (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(historyPoints(*reader), points + 1);
    // A refused item continues nothing: the point it named is gone, and no new one comes back.
    reader->setUserGroupIndex(1);
    HistoryCall refused;
    refused.items = {{cHistorised, answer.points[1]}};
    const Answer denied = history(token, refused);
    expectHistory(denied, {OpcUa_BadUserAccessDenied});
    EXPECT_TRUE(denied.points[0].empty());
    EXPECT_EQ(historyPoints(*reader), points);
}

TEST_F(HistoryQueryServices, HistoryReadWithoutTheCallbackOfItsKindIsAnInternalError) {
    Token token;
    KwCmnPointer<QxServerSession> reader = session(token);
    HistoryCall call;
    call.items = {{cHistorised, {}}};
    const std::vector<unsigned char> point = history(token, call).points[0];
    ASSERT_EQ(historyPoints(*reader), 1u);
    s_QxServerCallbacks.m_QxSHistoryReadRawTransactionHandleRequests = nullptr;
    s_QxServerCallbacks.m_QxSHistoryReadEventTransactionHandleRequests = nullptr;
    log.clear();
    // The read that failed to start took its point over: the point goes with it instead of staying unusable.
    call.items = {{cHistorised, {}}, {cHistorised, point}};
    expectFault(history(token, call), OpcUa_BadInternalError);
    EXPECT_TRUE(logged("Invalid callback handle for m_QxSHistoryReadRawTransactionHandleRequests!",
                       NaltoUtil::TraceLevel::Error));
    EXPECT_EQ(historyPoints(*reader), 0u);
    call.kind = Kind::Events;
    call.items = {{cArchive, {}}};
    expectFault(history(token, call), OpcUa_BadInternalError);
    EXPECT_TRUE(logged("Invalid callback handle for m_QxSHistoryReadEventTransactionHandleRequests!",
                       NaltoUtil::TraceLevel::Error));
    // The processed kind still has its callback.
    call.kind = Kind::Processed;
    call.items = {{cHistorised, {}}};
    expectHistory(history(token, call), {OpcUa_Good});
    EXPECT_EQ(reader->getOpenRequestCount(), 0u);
}

// ---------------------------------------------------------------- HistoryRead: continuation points

TEST_F(HistoryQueryServices, APointContinuesTheNextReadExactlyOnce) {
    Token token;
    KwCmnPointer<QxServerSession> reader = session(token);
    HistoryCall call;
    call.items = {{cHistorised, {}}};
    const Answer first = history(token, call);
    expectHistory(first, {OpcUa_Good});
    EXPECT_EQ(first.values[0], (std::vector<int>{0, 1, 2, 3}));
    ASSERT_EQ(first.points[0].size(), 4u);
    call.items = {{cHistorised, first.points[0]}};
    const Answer second = history(token, call);
    expectHistory(second, {OpcUa_Good});
    EXPECT_EQ(second.values[0], (std::vector<int>{4, 5, 6, 7}));
    ASSERT_EQ(second.points[0].size(), 4u);
    EXPECT_NE(second.points[0], first.points[0]);
    // The first point was spent: naming it again continues nothing.
    const Answer replayed = history(token, call);
    expectHistory(replayed, {OpcUa_BadContinuationPointInvalid});
    EXPECT_TRUE(replayed.values[0].empty());
    // The read ends: no point is returned and none stays in the session.
    call.items = {{cHistorised, second.points[0]}};
    const Answer last = history(token, call);
    expectHistory(last, {OpcUa_Good});
    EXPECT_EQ(last.values[0], (std::vector<int>{8, 9}));
    EXPECT_TRUE(last.points[0].empty());
    EXPECT_EQ(historyPoints(*reader), 0u);
    // A point of the raw kind is no point of the event kind.
    call.items = {{cHistorised, {}}};
    const Answer again = history(token, call);
    HistoryCall events;
    events.kind = Kind::Events;
    events.items = {{cArchive, again.points[0]}};
    expectHistory(history(token, events), {OpcUa_BadContinuationPointInvalid});
    EXPECT_EQ(historyPoints(*reader), 1u);
}

TEST_F(HistoryQueryServices, ReleaseAnswersEachNamedPointWithoutTheApplication) {
    Token token;
    KwCmnPointer<QxServerSession> reader = session(token);
    HistoryCall call;
    call.items = {{cHistorised, {}}, {cHistorised, {}}};
    const Answer made = history(token, call);
    expectHistory(made, {OpcUa_Good, OpcUa_Good});
    EXPECT_EQ(historyPoints(*reader), 2u);
    const int calls = App::calls();
    const int deleted = App::deletedPoints();
    HistoryCall release;
    release.release = true;
    release.items = {{cHistorised, made.points[1]}, {cHistorised, {}}, {cHistorised, made.points[0]}};
    const Answer released = history(token, release);
    expectHistory(released, {OpcUa_Good, OpcUa_BadContinuationPointInvalid, OpcUa_Good});
    for (const std::vector<unsigned char>& point : released.points) EXPECT_TRUE(point.empty());
    EXPECT_EQ(App::calls(), calls);
    EXPECT_EQ(App::deletedPoints(), deleted + 2);
    EXPECT_EQ(historyPoints(*reader), 0u);
    // Released points are gone for good.
    expectHistory(history(token, release),
                  {OpcUa_BadContinuationPointInvalid, OpcUa_BadContinuationPointInvalid,
                   OpcUa_BadContinuationPointInvalid});
}

// While a read continues a point, neither a second read nor a release can take it; the same point named by every item is taken once.
TEST_F(HistoryQueryServices, APointInUseCannotBeTakenTwice) {
    Token token;
    KwCmnPointer<QxServerSession> reader = session(token);
    HistoryCall call;
    call.items = {{cHistorised, {}}};
    const std::vector<unsigned char> point = history(token, call).points[0];
    ASSERT_EQ(point.size(), 4u);
    App::setDeferred(true);
    clearListener();
    call.items = {{cHistorised, point}};
    secure.fake.request(HistoryReadRequest(token.id, call));
    ASSERT_EQ(App::kept().size(), 1u);
    EXPECT_TRUE(secure.fake.ends.empty());
    HistoryCall release;
    release.release = true;
    release.items = {{cHistorised, point}};
    expectHistory(history(token, release), {OpcUa_BadContinuationPointInvalid});
    App::setDeferred(false);
    expectHistory(history(token, call), {OpcUa_BadContinuationPointInvalid});
    // The running read finishes with a fresh point, which is the one to continue.
    clearListener();
    finishKeptRead();
    Answer answer = collect();
    expectHistory(answer, {OpcUa_Good});
    EXPECT_EQ(answer.values[0], (std::vector<int>{4, 5, 6, 7}));
    ASSERT_EQ(answer.points[0].size(), 4u);
    EXPECT_EQ(historyPoints(*reader), 1u);
    // Every item naming that point: the first takes it.
    call.items = {{cHistorised, answer.points[0]}, {cHistorised, answer.points[0]}, {cHistorised, answer.points[0]}};
    answer = history(token, call);
    expectHistory(answer,
                  {OpcUa_Good, OpcUa_BadContinuationPointInvalid, OpcUa_BadContinuationPointInvalid});
    EXPECT_EQ(answer.values[0], (std::vector<int>{8, 9}));
    EXPECT_EQ(historyPoints(*reader), 0u);
}

// The chosen tick: the library's threads read it while the test sets it.
std::atomic<uint64_t> g_tick{100000};
uint64_t TestTick() { return g_tick; }

// A read that times out or whose session closes sends nothing and leaves no point behind.
TEST_F(HistoryQueryServices, UnansweredReadsLeaveNoPoints) {
    NaltoUtil::Timer::setTickSource(&TestTick);
    Token token;
    KwCmnPointer<QxServerSession> reader = session(token);
    HistoryCall call;
    call.items = {{cHistorised, {}}, {cHistorised, {}}};
    const Answer made = history(token, call);
    ASSERT_EQ(historyPoints(*reader), 2u);
    App::setDeferred(true);
    // Past the TimeoutHint: aborted with BadTimeout, the continued point and the new one gone.
    call.items = {{cHistorised, made.points[0]}, {cHistorised, {}}};
    call.timeoutHint = 100;
    clearListener();
    secure.fake.request(HistoryReadRequest(token.id, call));
    ASSERT_EQ(App::kept().size(), 1u);
    g_tick += 101;
    finishKeptRead();
    Answer answer = collect();
    EXPECT_EQ(answer.ends, 0u);
    EXPECT_EQ(secure.fake.aborts, std::vector<OpcUa_StatusCode>{OpcUa_BadTimeout});
    EXPECT_EQ(historyPoints(*reader), 1u);  // only the untouched second point of the first read
    // The session closes while a read runs: nothing is sent, no point stays.
    App::reset();
    App::setDeferred(true);
    call.items = {{cHistorised, made.points[1]}};
    call.timeoutHint = 0;
    clearListener();
    secure.fake.request(HistoryReadRequest(token.id, call));
    ASSERT_EQ(App::kept().size(), 1u);
    reader->abortOpenRequests(nullptr);
    reader->setActivated(false);
    finishKeptRead();
    answer = collect();
    EXPECT_EQ(answer.ends, 0u);
    EXPECT_EQ(secure.fake.aborts, std::vector<OpcUa_StatusCode>{OpcUa_BadSessionClosed});
    EXPECT_EQ(historyPoints(*reader), 0u);
}

/* A HistoryRead of many nodes held every node's history, as the history
 * application made it, until its answer was judged. MaxHistoryReadResultBytes
 * bounds what the nodes' results hold together, counted as each node
 * completes: past it the call is a ServiceFault BadResponseTooLarge with one
 * Error record naming the setting, and the points it made leave the session
 * (the application told); a node without history (refused before the
 * application) counts nothing; 0 is no bound. A page of four Int32 values
 * holds a few hundred bytes: two fit in 1 KiB, ten do not. */
TEST_F(HistoryQueryServices, TheHistoryOneHistoryReadHoldsIsBoundedByMaxHistoryReadResultBytes) {
    Token token;
    KwCmnPointer<QxServerSession> reader = session(token);
    EXPECT_EQ(app->getMaxHistoryReadResultBytes_API(), QxApplication::cDefaultMaxHistoryReadResultBytes);
    const std::string refusal = "HistoryRead answered BadResponseTooLarge: its history passed MaxHistoryReadResultBytes";
    const Item page{cHistorised, {}};
    const Item none{cUnknown, {}};
    const Item events{cArchive, {}};
    const struct {
        const char* what;
        unsigned long long bound;
        Kind kind;
        std::vector<Item> items;
        bool whole;
    } cases[] = {
        {"no bound", 0, Kind::Raw, std::vector<Item>(10, page), true},
        {"the default", QxApplication::cDefaultMaxHistoryReadResultBytes, Kind::Raw, std::vector<Item>(10, page),
         true},
        {"two pages within 1 KiB", 1024, Kind::Raw, {page, page}, true},
        {"ten pages past 1 KiB", 1024, Kind::Raw, std::vector<Item>(10, page), false},
        {"a node past a small bound", 1, Kind::Raw, {page}, false},
        {"a node with history after nodes without", 1, Kind::Raw, {none, none, page, none}, false},
        {"nodes without history under a small bound", 1, Kind::Raw, {none, none}, true},
        {"events past a small bound", 1, Kind::Events, {events}, false},
        {"processed values past a small bound", 1, Kind::Processed, {page}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(code(app->setMaxHistoryReadResultBytes_API(c.bound)), OpcUa_Good);
        log.clear();
        const int deleted = App::deletedPoints();
        HistoryCall call;
        call.kind = c.kind;
        call.items = c.items;
        const Answer answer = history(token, call);
        const std::string line = refusal + " (" + std::to_string(c.bound) + " bytes)";
        size_t refusals = 0;
        for (const CapturedRecord& r : log.records()) refusals += r.message.rfind(refusal, 0) == 0 ? 1 : 0;
        // The history kinds share one table: this counts the points of all of them.
        const size_t made = historyPoints(*reader);
        if (c.whole) {
            ASSERT_EQ(answer.typeId, OpcUa_HistoryReadResponse_EncodeableType.TypeId);
            ASSERT_EQ(answer.statuses.size(), c.items.size());
            for (size_t i = 0; i < c.items.size(); ++i) {
                EXPECT_EQ(answer.statuses[i], c.items[i].node == cUnknown ? OpcUa_BadNodeIdUnknown : OpcUa_Good) << i;
                if (c.items[i].node != cUnknown) {
                    EXPECT_EQ(answer.values[i], (std::vector<int>{0, 1, 2, 3})) << i;
                }
            }
            EXPECT_EQ(refusals, 0u);
            // The points the answer named stay for the client, which lets them go here.
            size_t named = 0;
            HistoryCall release;
            release.release = true;
            for (const std::vector<unsigned char>& point : answer.points)
                if (!point.empty()) {
                    ++named;
                    release.items.push_back({cHistorised, point});
                }
            EXPECT_EQ(made, named);
            if (!release.items.empty()) history(token, release);
        } else {
            expectFault(answer, OpcUa_BadResponseTooLarge);
            EXPECT_TRUE(logged(line, NaltoUtil::TraceLevel::Error)) << line;
            EXPECT_EQ(refusals, 1u);
            // Every page stopped early: each node's point left the session, the application told.
            int pages = 0;
            for (const Item& item : c.items) pages += item.node != cUnknown ? 1 : 0;
            EXPECT_EQ(made, 0u) << "no point outlives a refused call";
            EXPECT_EQ(App::deletedPoints(), deleted + pages);
        }
        EXPECT_EQ(historyPoints(*reader), 0u);
    }
    /* A read that goes on with a point and is refused lets go of it too: the
     * client, who learns no new number, cannot continue it. */
    ASSERT_EQ(code(app->setMaxHistoryReadResultBytes_API(0)), OpcUa_Good);
    HistoryCall call;
    call.items = {page};
    const Answer first = history(token, call);
    expectHistory(first, {OpcUa_Good});
    ASSERT_EQ(first.points[0].size(), 4u);
    ASSERT_EQ(historyPoints(*reader), 1u);
    ASSERT_EQ(code(app->setMaxHistoryReadResultBytes_API(1)), OpcUa_Good);
    call.items = {{cHistorised, first.points[0]}};
    expectFault(history(token, call), OpcUa_BadResponseTooLarge);
    EXPECT_EQ(historyPoints(*reader), 0u);
    ASSERT_EQ(code(app->setMaxHistoryReadResultBytes_API(QxApplication::cDefaultMaxHistoryReadResultBytes)),
              OpcUa_Good);
    expectHistory(history(token, call), {OpcUa_BadContinuationPointInvalid});
    // The session serves on.
    call.items = {page};
    const Answer after = history(token, call);
    expectHistory(after, {OpcUa_Good});
    EXPECT_EQ(after.values[0], (std::vector<int>{0, 1, 2, 3}));
}

/* Each allocation of the response road failed alone, in turn: the client
 * learns a point only from a response that went out, and a point it never
 * learned (the response could not be begun or filled, a ServiceFault went
 * out in its place) leaves the session. A response the stack itself fails to
 * encode is ended towards the listener with that failure and reported as
 * sent: the adapter cannot tell, so such rounds are not judged. */
TEST_F(HistoryQueryServices, APointStaysOnlyWithTheResponseThatNamesIt) {
    Token token;
    KwCmnPointer<QxServerSession> reader = session(token);
    HistoryCall call;
    call.items = {{cHistorised, {}}};
    int faults = 0, responses = 0;
    for (int failing = 0; failing < 60; ++failing) {
        SCOPED_TRACE(failing);
        App::reset();
        App::setDeferred(true);
        clearListener();
        secure.fake.request(HistoryReadRequest(token.id, call));
        ASSERT_EQ(App::kept().size(), 1u);
        {
            FailingStackAllocations failure(failing, 1);
            finishKeptRead();
        }
        const Answer answer = collect();
        const bool judged = secure.fake.ends.empty() || !OpcUa_IsBad(secure.fake.ends[0]);
        const bool sent = answer.typeId == OpcUa_HistoryReadResponse_EncodeableType.TypeId;
        faults += answer.typeId == OpcUa_ServiceFault_EncodeableType.TypeId ? 1 : 0;
        responses += sent ? 1 : 0;
        if (sent) {
            ASSERT_EQ(answer.points.size(), 1u);
            EXPECT_EQ(answer.points[0].size(), 4u);
        }
        if (judged) {
            EXPECT_EQ(historyPoints(*reader), sent ? 1u : 0u);
        }
        std::vector<KwCmnPointer<QxServerContinuationPoint>> left;
        reader->removeAllContinuationPoints(left);
    }
    // The rounds include responses that could not be filled and went out as faults, and whole responses.
    EXPECT_GT(faults, 0);
    EXPECT_GT(responses, 0);
}

// Points are per session: numbers of another session's points, and numbers guessed around them, continue nothing.
TEST_F(HistoryQueryServices, PointsOfAnotherSessionAreUnknown) {
    Token owner, thief;
    KwCmnPointer<QxServerSession> owning = session(owner);
    KwCmnPointer<QxServerSession> stealing = session(thief);
    HistoryCall call;
    call.items = {{cHistorised, {}}};
    const std::vector<unsigned char> point = history(owner, call).points[0];
    ASSERT_EQ(point.size(), 4u);
    unsigned int number = 0;
    memcpy(&number, point.data(), 4);
    std::vector<Item> guesses;
    for (unsigned int n = number - 2; n != number + 3; ++n) {
        std::vector<unsigned char> guess(4);
        memcpy(guess.data(), &n, 4);
        guesses.push_back({cHistorised, guess});
    }
    guesses.push_back({cHistorised, {1, 2, 3}});
    guesses.push_back({cHistorised, {point[0], point[1], point[2], point[3], 0}});
    for (bool release : {false, true}) {
        SCOPED_TRACE(release ? "release" : "read");
        HistoryCall stolen;
        stolen.items = guesses;
        stolen.release = release;
        expectHistory(history(thief, stolen),
                      std::vector<OpcUa_StatusCode>(guesses.size(), OpcUa_BadContinuationPointInvalid));
    }
    // The owner's point survived the attempts.
    call.items = {{cHistorised, point}};
    const Answer continued = history(owner, call);
    expectHistory(continued, {OpcUa_Good});
    EXPECT_EQ(continued.values[0], (std::vector<int>{4, 5, 6, 7}));
    EXPECT_EQ(historyPoints(*stealing), 0u);
}

// ---------------------------------------------------------------- HistoryRead: event filters

/* An event read's filter is copied into the call and into every point the
 * read leaves: its select clauses and where clause elements are bounded as
 * an event item's are, before any copy and before the application. */
TEST_F(HistoryQueryServices, EventFiltersAreBoundedBeforeTheyAreCopied) {
    Token token;
    session(token);
    ASSERT_EQ(code(app->setMaxSelectClausesPerEventFilter_API(3)), OpcUa_Good);
    ASSERT_EQ(code(app->setMaxFilterElementsPerFilter_API(2)), OpcUa_Good);
    const struct {
        const char* what;
        unsigned int selectClauses, whereElements;
        OpcUa_StatusCode expected;
        const char* record;
    } cases[] = {
        {"select clauses at the limit", 3, 0, OpcUa_Good, nullptr},
        {"one select clause more", 4, 0, OpcUa_BadTooManyOperations,
         "HistoryRead refused: an event filter of 4 select clauses, at most 3 (MaxSelectClausesPerEventFilter)"},
        {"where clause elements at the limit", 1, 2, OpcUa_Good, nullptr},
        {"one where clause element more", 1, 3, OpcUa_BadTooManyOperations,
         "HistoryRead refused: an event filter of 3 where clause elements, at most 2 "
         "(MaxFilterElementsPerFilter)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HistoryCall call;
        call.kind = Kind::Events;
        call.items = {{cArchive, {}}};
        call.selectClauses = c.selectClauses;
        call.whereElements = c.whereElements;
        const int calls = App::calls();
        log.clear();
        const Answer answer = history(token, call);
        if (c.expected == OpcUa_Good) {
            expectHistory(answer, {OpcUa_Good});
            EXPECT_EQ(App::calls(), calls + 1);
        } else {
            expectFault(answer, c.expected);
            EXPECT_EQ(App::calls(), calls);
            EXPECT_TRUE(logged(c.record, NaltoUtil::TraceLevel::Warning));
        }
    }
}

/* Within those bounds a filter may still be large, mostly in its browse
 * paths: each point of the read is charged its copy against the session's
 * budget in bytes, so a read of a large filter is left without a point
 * where a small one still gets its own. */
TEST_F(HistoryQueryServices, EventPointsOfALargeFilterStopAtTheSessionsBudget) {
    Token token;
    KwCmnPointer<QxServerSession> reader = session(token);
    const unsigned int kind = QxServerContinuationPoint::HistoryReadEvent;
    // Larger than one filter may be by default (MaxFilterBytes), which bounds each read, not the points they leave.
    ASSERT_EQ(code(app->setMaxFilterBytes_API(1u << 20)), OpcUa_Good);
    HistoryCall large;
    large.kind = Kind::Events;
    large.items = {{cArchive, {}}};
    large.selectClauses = 100;
    large.pathDepth = 10;
    large.nameLength = 40;
    const Answer measured = history(token, large);
    expectHistory(measured, {OpcUa_Good});
    ASSERT_EQ(measured.points.size(), 1u);
    const unsigned long long bytes = reader->getContinuationPointBytes(kind);
    EXPECT_GT(bytes, 100u * 10u * 40u);  // the names' characters alone
    HistoryCall release = large;
    release.release = true;
    release.items = {{cArchive, measured.points[0]}};
    expectHistory(history(token, release), {OpcUa_Good});
    ASSERT_EQ(reader->getContinuationPointBytes(kind), 0u);

    ASSERT_EQ(code(app->setMaxHistoryContinuationPointBytesPerSession_API(bytes / 2)), OpcUa_Good);
    const Answer refused = history(token, large);
    expectHistory(refused, {OpcUa_BadNoContinuationPoints});
    EXPECT_TRUE(refused.points[0].empty());
    EXPECT_EQ(refused.values[0], (std::vector<int>{0, 1, 2, 3}));
    HistoryCall small;
    small.kind = Kind::Events;
    small.items = {{cArchive, {}}};
    const Answer kept = history(token, small);
    expectHistory(kept, {OpcUa_Good});
    EXPECT_EQ(kept.points[0].size(), 4u);
    EXPECT_EQ(historyPoints(*reader), 1u);
}

// ---------------------------------------------------------------- QueryFirst and QueryNext

TEST_F(HistoryQueryServices, QueryFirstFindingsAreServiceResultsNotFaults) {
    Token token;
    session(token);
    const OpcUa_UInt32 response = OpcUa_QueryFirstResponse_EncodeableType.TypeId;
    const OpcUa_UInt32 fault = OpcUa_ServiceFault_EncodeableType.TypeId;
    const struct {
        const char* what;
        std::vector<unsigned int> types;
        bool view;
        bool data;  // each node type returns one value
        unsigned int limit;
        OpcUa_UInt32 typeId;
        OpcUa_StatusCode expected;
        size_t dataSets;
    } cases[] = {
        {"no node types", {}, false, false, 10000, response, OpcUa_BadNothingToDo, 0},
        {"a view", {cPumpType}, true, false, 10000, response, OpcUa_BadViewIdUnknown, 0},
        {"all pumps", {cPumpType}, false, false, 10000, response, OpcUa_Good, cPumps},
        {"too many node types", {cPumpType, cPumpType, cPumpType}, false, false, 2, fault,
         OpcUa_BadTooManyOperations, 0},
        // One data set per node and matching type.
        {"as many node types as allowed", {cPumpType, cPumpType}, false, false, 2, response, OpcUa_Good, 2 * cPumps},
        {"data to return counted too", {cPumpType, cPumpType}, false, true, 3, fault, OpcUa_BadTooManyOperations, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(code(app->setMaxOperationsPerRequest_API(c.limit)), OpcUa_Good);
        // Diagnostics asked for everywhere: a query answers none.
        const Answer answer = send(QueryFirstRequest(token.id, c.types, 0, c.view, c.data, 0x3FF));
        EXPECT_EQ(answer.ends, 1u);
        EXPECT_EQ(answer.typeId, c.typeId);
        EXPECT_EQ(answer.result, c.expected);
        EXPECT_EQ(answer.dataSets.size(), c.dataSets);
        EXPECT_TRUE(answer.queryPoint.empty());
        if (c.typeId == response) {
            EXPECT_EQ(answer.infos, 0);
            EXPECT_EQ(answer.stringTable, 0);
        }
    }
}

/* Every candidate of every pass follows each element of the client's
 * paths again, so the elements are operations of the request: those of the
 * data to return and of the where clause's AttributeOperands, with the node
 * types and data descriptions. */
TEST_F(HistoryQueryServices, QueryPathElementsCountAsOperations) {
    Token token;
    session(token);
    const OpcUa_UInt32 response = OpcUa_QueryFirstResponse_EncodeableType.TypeId;
    const OpcUa_UInt32 fault = OpcUa_ServiceFault_EncodeableType.TypeId;
    const struct {
        const char* what;
        unsigned int dataPath, filterPath;
        OpcUa_UInt32 typeId;
        OpcUa_StatusCode expected;
    } cases[] = {
        // One node type and one data description besides the elements; the limit is 10.
        {"data path at the limit", 8, 0, response, OpcUa_Good},
        {"data path beyond it", 9, 0, fault, OpcUa_BadTooManyOperations},
        {"where clause path at the limit", 0, 9, response, OpcUa_Good},
        {"where clause path beyond it", 0, 10, fault, OpcUa_BadTooManyOperations},
        {"both together beyond it", 4, 5, fault, OpcUa_BadTooManyOperations},
    };
    ASSERT_EQ(code(app->setMaxOperationsPerRequest_API(10)), OpcUa_Good);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        const Answer answer =
            send(QueryFirstRequest(token.id, {cPumpType}, 0, false, c.dataPath != 0, 0, c.dataPath, c.filterPath));
        EXPECT_EQ(answer.ends, 1u);
        EXPECT_EQ(answer.typeId, c.typeId);
        EXPECT_EQ(answer.result, c.expected);
        size_t named = 0;
        for (const CapturedRecord& record : log.records())
            if (record.message.find("relative path elements") != std::string::npos) ++named;
        EXPECT_EQ(named, c.typeId == fault ? 1u : 0u);
    }
    // Twice the default limit in one path: refused before any element is followed.
    ASSERT_EQ(code(app->setMaxOperationsPerRequest_API(QxApplication::cDefaultMaxOperationsPerRequest)), OpcUa_Good);
    expectFault(send(QueryFirstRequest(token.id, {cPumpType}, 0, false, true, 0, 2 * QxApplication::cDefaultMaxOperationsPerRequest)), OpcUa_BadTooManyOperations);
}

TEST_F(HistoryQueryServices, QueryInPortionsWithPointsOfItsOwnSession) {
    Token token, other;
    KwCmnPointer<QxServerSession> asking = session(token);
    session(other);
    Answer answer = send(QueryFirstRequest(token.id, {cPumpType}, 2));
    ASSERT_EQ(answer.typeId, OpcUa_QueryFirstResponse_EncodeableType.TypeId);
    EXPECT_EQ(answer.result, OpcUa_Good);
    EXPECT_EQ(answer.dataSets, (std::vector<unsigned int>{100, 101}));
    const std::vector<unsigned char> first = answer.queryPoint;
    ASSERT_EQ(first.size(), 4u);
    // Another session cannot name it; nor can a point of the wrong length or an unknown number.
    expectFault(send(QueryNextRequest(other.id, first)), OpcUa_BadContinuationPointInvalid);
    for (const std::vector<unsigned char>& bad :
         {std::vector<unsigned char>{}, std::vector<unsigned char>{first[0], first[1], first[2]},
          std::vector<unsigned char>{first[0], first[1], first[2], first[3], 0},
          std::vector<unsigned char>{0xFE, 0xFF, 0xFF, 0x7F}}) {
        SCOPED_TRACE(bad.size());
        expectFault(send(QueryNextRequest(token.id, bad)), OpcUa_BadContinuationPointInvalid);
    }
    answer = send(QueryNextRequest(token.id, first));
    ASSERT_EQ(answer.typeId, OpcUa_QueryNextResponse_EncodeableType.TypeId);
    EXPECT_EQ(answer.result, OpcUa_Good);
    EXPECT_EQ(answer.dataSets, (std::vector<unsigned int>{102, 103}));
    const std::vector<unsigned char> second = answer.queryPoint;
    ASSERT_EQ(second.size(), 4u);
    // Replayed: the first point was spent.
    expectFault(send(QueryNextRequest(token.id, first)), OpcUa_BadContinuationPointInvalid);
    // Released: an empty answer, and the point is gone.
    answer = send(QueryNextRequest(token.id, second, true));
    ASSERT_EQ(answer.typeId, OpcUa_QueryNextResponse_EncodeableType.TypeId);
    EXPECT_EQ(answer.result, OpcUa_Good);
    EXPECT_TRUE(answer.dataSets.empty());
    EXPECT_TRUE(answer.queryPoint.empty());
    EXPECT_EQ(asking->getContinuationPointCount(QxServerContinuationPoint::Query), 0u);
    expectFault(send(QueryNextRequest(token.id, second)), OpcUa_BadContinuationPointInvalid);
    EXPECT_EQ(asking->getOpenRequestCount(), 0u);
}

// A query paused on the application's reads while its session closes: nothing is sent, no point stays.
TEST_F(HistoryQueryServices, QueryOfAClosedSessionSendsNothing) {
    ASSERT_EQ(code(ServerWorkItemProcessor::instance()->start()), 0u);
    Token token;
    KwCmnPointer<QxServerSession> asking = session(token);
    TestServiceApplication::setDeferred(true);
    clearListener();
    secure.fake.request(QueryFirstRequest(token.id, {cPumpType}, 2, false, true));
    // The read reaches the application on the worker thread.
    for (int i = 0; i < 500 && TestServiceApplication::kept().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(TestServiceApplication::kept().size(), 1u);
    EXPECT_TRUE(secure.fake.ends.empty());
    asking->abortOpenRequests(nullptr);
    asking->setActivated(false);
    TestServiceApplication::kept()[0]->complete_API(QxStatus(OpcUa_Good));
    const Answer answer = collect();
    EXPECT_EQ(answer.ends, 0u);
    EXPECT_EQ(secure.fake.aborts, std::vector<OpcUa_StatusCode>{OpcUa_BadSessionClosed});
    EXPECT_EQ(asking->getContinuationPointCount(QxServerContinuationPoint::Query), 0u);
    TestServiceApplication::reset();
}

}  // namespace

}  // namespace history_query_services_test
