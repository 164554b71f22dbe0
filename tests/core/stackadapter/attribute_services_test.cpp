// Read and Write over a real stack endpoint whose secure listener is a fake,
// against a small address space: a variable per access level pair, an Object,
// a VariableType and a method. Each item's check, the request-level refusals,
// the one answer per call whatever thread completes it, and what reaches the
// application.
#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "capi/QxApiObjectRegistry.h"
#include "capi/QxServerRequestLists.h"
#include "capi/QxServerTransactionApi.h"
#include "core/application/ApiObject.h"
#include "core/application/apiobjectlisting.h"
#include "core/application/qxapplication.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverdiagnostics.h"
#include "core/server/qxserverdiagnosticsvariables.h"
#include "core/server/qxserverendpoint.h"
#include "core/server/qxservermethod.h"
#include "core/server/qxserverobject.h"
#include "core/server/qxserversession.h"
#include "core/server/qxservervariable.h"
#include "core/server/qxservervariabletype.h"
#include "core/stackadapter/foundationstack.h"
#include "core/types/nodeidstruct.h"
#include "core/types/servicestructs.h"
#include "nalto_escapedtext.h"
#include "nalto_thread.h"
#include "opcua_memory.h"
#include "opcua_queuedresponses.h"
#include "opcua_servicetypes.h"
#include "opcua_string.h"
#include "qx_memory.h"
#include "qx_statics.h"
#include "stack/proxystub/endpoint_test_support.h"
#include "utils/log_capture.h"
#include "stack_endpoint_fixture.h"
#include "utils/test_service_application.h"
#include "test_status.h"

namespace attribute_services_test {

namespace {

using EndpointTest::Bytes;
using EndpointTest::Message;

const char* const cUrl = "opc.tcp://127.0.0.1:4841/attributes";
const unsigned short cAccessKey = 5;

NodeIdStruct Id(unsigned short ns, unsigned int number) {
    NodeIdStruct id;
    id.setNumeric_API(ns, number);
    return id;
}

// The fixture's nodes, all in namespace 2.
enum : unsigned int {
    cReadWrite = 10,   // AccessLevel 3, user access by group: 0 read+write, 1 read, 2 write
    cReadOnly = 11,    // AccessLevel 1
    cNoAccess = 12,    // AccessLevel 0
    cObject = 20,
    cVariableType = 30,
    cMethod = 40,
    cUnknown = 99
};

using StackEndpointTest::Token;

// A stack variant as text: "s:hello", "u[1,2]", "s[a,<null>,]", "d:2.5", "null"; "?" for any other.
std::string ShowVariant(const OpcUa_Variant& value) {
    const auto text = [](const OpcUa_String& s) {
        const char* raw = OpcUa_String_GetRawString(&s);
        return raw != nullptr ? std::string(raw) : std::string("<null>");
    };
    if (value.Datatype == OpcUaType_Null) return "null";
    if (value.ArrayType == OpcUa_VariantArrayType_Scalar) {
        if (value.Datatype == OpcUaType_String) return "s:" + text(value.Value.String);
        if (value.Datatype == OpcUaType_Double) return "d:" + std::to_string(value.Value.Double).substr(0, 3);
        if (value.Datatype == OpcUaType_Int32) return "i:" + std::to_string(value.Value.Int32);
        return "?";
    }
    if (value.ArrayType != OpcUa_VariantArrayType_Array) return "?";
    std::string out = value.Datatype == OpcUaType_UInt32 ? "u[" : value.Datatype == OpcUaType_String ? "s[" : "?[";
    if (value.Value.Array.Value.Array == nullptr) return out + "<none>]";
    for (OpcUa_Int32 i = 0; i < value.Value.Array.Length; ++i) {
        if (i > 0) out += ",";
        if (value.Datatype == OpcUaType_UInt32) out += std::to_string(value.Value.Array.Value.UInt32Array[i]);
        if (value.Datatype == OpcUaType_String) out += text(value.Value.Array.Value.StringArray[i]);
    }
    return out + "]";
}

// One item of a Read or Write.
struct Item {
    NodeIdStruct node;
    unsigned int attribute;
    const char* encoding = nullptr;  // a DataEncoding name in namespace 0
    const char* range = nullptr;     // an IndexRange text
};

// The small answers' bound for a scope, the default again after it.
struct SmallAnswers {
    SmallAnswers(QxApplication& application, unsigned long long bytes) : app(application) {
        app.setSmallAnswerBytes_API(bytes);
    }
    ~SmallAnswers() { app.setSmallAnswerBytes_API(QxApplication::cDefaultSmallAnswerBytes); }
    QxApplication& app;
};

// What a call got back: the Reply and the results.
struct Answer : StackEndpointTest::Reply {
    std::vector<OpcUa_StatusCode> statuses;  // each result's status (Read: the data value's)
    std::vector<int> values;                 // Read: each Int32 value, -1 for any other
    std::vector<std::string> texts;          // Read: each LocalizedText's text
    std::vector<std::string> shown;          // Read: each value's text form (ShowVariant)
    std::vector<unsigned long long> serverTimes;  // Read: each data value's server timestamp
    OpcUa_Int32 infos = -1;
};

class AttributeServices : public StackEndpointTest::Fixture {
protected:
    AttributeServices() : Fixture(cUrl) {}

    void SetUp() override {
        Fixture::SetUp();
        root = new QxServerAddressSpaceRoot();
        QxServerAddressSpaceRoot::m_instance = root.get();
        buildNodes();
    }
    void TearDown() override {
        QxServerAddressSpaceRoot::destroy();
        root = nullptr;
        Fixture::TearDown();
    }

    void buildNodes() {
        AccessPatternStruct group;
        group.m_key = cAccessKey;
        const unsigned char bytes[] = {0x03, 0x01, 0x02};
        group.setAccessField(3, bytes);
        ASSERT_EQ(code(app->setAccessGroup_API(&group)), OpcUa_Good);
        const struct {
            unsigned int id;
            unsigned char level;
        } variables[] = {{cReadWrite, 0x03}, {cReadOnly, 0x01}, {cNoAccess, 0x00}};
        for (const auto& v : variables) {
            KwCmnPointer<QxServerVariable> variable(new QxServerVariable());
            variable->m_nodeId = Id(2, v.id);
            ASSERT_EQ(code(root->addNode(variable.get())), OpcUa_Good);
            variable->setAccessLevel_API(v.level);
            if (v.id == cReadWrite) {
                ASSERT_EQ(code(variable->setAccessGroupKey_API(cAccessKey)), OpcUa_Good);
            }
            DataValueStruct value;
            value.m_value.setInt32(static_cast<int>(v.id) * 100);
            ASSERT_EQ(code(variable->setAttribute(static_cast<tagEnumAttributeId>(13), &value, true)), OpcUa_Good);
            QualifiedNameStruct name("v", 2);
            variable->setBrowseName_API(&name);
        }
        KwCmnPointer<QxServerObject> object(new QxServerObject());
        object->m_nodeId = Id(2, cObject);
        ASSERT_EQ(code(root->addNode(object.get())), OpcUa_Good);
        KwCmnPointer<QxServerVariableType> type(new QxServerVariableType());
        type->m_nodeId = Id(2, cVariableType);
        ASSERT_EQ(code(root->addNode(type.get())), OpcUa_Good);
        KwCmnPointer<QxServerMethod> method(new QxServerMethod());
        method->m_nodeId = Id(2, cMethod);
        ASSERT_EQ(code(root->addNode(method.get())), OpcUa_Good);
        method->setExecutable_API(true);
    }

    // A read-only variable under id whose value is count Int32 elements, each 7.
    void addInt32Array(const NodeIdStruct& id, size_t count) {
        KwCmnPointer<QxServerVariable> variable(new QxServerVariable());
        variable->m_nodeId = id;
        ASSERT_EQ(code(root->addNode(variable.get())), OpcUa_Good);
        variable->setAccessLevel_API(0x01);
        ASSERT_EQ(code(variable->setValueRank_API(1)), OpcUa_Good);
        const std::vector<int> elements(count, 7);
        DataValueStruct value;
        ASSERT_EQ(code(value.m_value.setInt32Array(elements.data(), static_cast<int>(elements.size()))), OpcUa_Good);
        ASSERT_EQ(code(variable->setAttribute(static_cast<tagEnumAttributeId>(13), &value, true)), OpcUa_Good);
    }

    // A registered, activated session on channel 7 of the user group.
    KwCmnPointer<QxServerSession> session(Token& token, unsigned int userGroup) {
        KwCmnPointer<QxServerSession> made = Fixture::session(token, true);
        made->setUserGroupIndex(userGroup);
        return made;
    }

    static Bytes read(const OpcUa_NodeId& token, const std::vector<Item>& items, double maxAge = 0,
                      int timestamps = 2, OpcUa_UInt32 timeoutHint = 0) {
        void* record = nullptr;
        EXPECT_EQ(OpcUa_EncodeableObject_Create(&OpcUa_ReadRequest_EncodeableType, &record), OpcUa_Good);
        StackEndpointTest::FillRequestHeader(record, token, timeoutHint);
        OpcUa_ReadRequest* request = static_cast<OpcUa_ReadRequest*>(record);
        request->MaxAge = maxAge;
        request->TimestampsToReturn = static_cast<OpcUa_TimestampsToReturn>(timestamps);
        if (!items.empty()) {
            request->NodesToRead = StackEndpointTest::NewRecordArray<OpcUa_ReadValueId>(items.size());
            request->NoOfNodesToRead = static_cast<OpcUa_Int32>(items.size());
        }
        for (size_t i = 0; i < items.size(); ++i) {
            OpcUa_ReadValueId& item = request->NodesToRead[i];
            OpcUa_ReadValueId_Initialize(&item);
            items[i].node.get(item.NodeId);
            item.AttributeId = items[i].attribute;
            if (items[i].encoding != nullptr) OpcUa_String_AttachCopy(&item.DataEncoding.Name, items[i].encoding);
            if (items[i].range != nullptr) OpcUa_String_AttachCopy(&item.IndexRange, items[i].range);
        }
        Bytes bytes = EndpointTest::EncodeMessage(record, &OpcUa_ReadRequest_EncodeableType);
        OpcUa_EncodeableObject_Delete(&OpcUa_ReadRequest_EncodeableType, &record);
        return bytes;
    }
    // shape: changes each item's data value after its Int32 value is set (a status, timestamps).
    static Bytes write(const OpcUa_NodeId& token, const std::vector<Item>& items, int value = 5,
                       const std::function<void(OpcUa_DataValue&)>& shape = nullptr) {
        void* record = nullptr;
        EXPECT_EQ(OpcUa_EncodeableObject_Create(&OpcUa_WriteRequest_EncodeableType, &record), OpcUa_Good);
        StackEndpointTest::FillRequestHeader(record, token);
        OpcUa_WriteRequest* request = static_cast<OpcUa_WriteRequest*>(record);
        if (!items.empty()) {
            request->NodesToWrite = StackEndpointTest::NewRecordArray<OpcUa_WriteValue>(items.size());
            request->NoOfNodesToWrite = static_cast<OpcUa_Int32>(items.size());
        }
        for (size_t i = 0; i < items.size(); ++i) {
            OpcUa_WriteValue& item = request->NodesToWrite[i];
            OpcUa_WriteValue_Initialize(&item);
            items[i].node.get(item.NodeId);
            item.AttributeId = items[i].attribute;
            if (items[i].range != nullptr) OpcUa_String_AttachCopy(&item.IndexRange, items[i].range);
            item.Value.Value.Datatype = OpcUaType_Int32;
            item.Value.Value.Value.Int32 = value;
            if (shape) shape(item.Value);
        }
        Bytes bytes = EndpointTest::EncodeMessage(record, &OpcUa_WriteRequest_EncodeableType);
        OpcUa_EncodeableObject_Delete(&OpcUa_WriteRequest_EncodeableType, &record);
        return bytes;
    }

    // The results of a Read or Write response.
    static void results(const Message& message, Answer& answer) {
        if (answer.typeId == OpcUa_ReadResponse_EncodeableType.TypeId) {
            const OpcUa_ReadResponse* response = message.as<OpcUa_ReadResponse>();
            for (OpcUa_Int32 i = 0; i < response->NoOfResults; ++i) {
                const OpcUa_DataValue& value = response->Results[i];
                answer.statuses.push_back(value.StatusCode);
                answer.values.push_back(value.Value.Datatype == OpcUaType_Int32 ? value.Value.Value.Int32 : -1);
                const char* text = value.Value.Datatype == OpcUaType_LocalizedText && value.Value.Value.LocalizedText
                                       ? OpcUa_String_GetRawString(&value.Value.Value.LocalizedText->Text)
                                       : nullptr;
                answer.texts.push_back(text != nullptr ? text : "");
                answer.shown.push_back(ShowVariant(value.Value));
                answer.serverTimes.push_back(static_cast<unsigned long long>(value.ServerTimestamp.dwHighDateTime) << 32 |
                                             value.ServerTimestamp.dwLowDateTime);
            }
            answer.infos = response->NoOfDiagnosticInfos;
        } else if (answer.typeId == OpcUa_WriteResponse_EncodeableType.TypeId) {
            const OpcUa_WriteResponse* response = message.as<OpcUa_WriteResponse>();
            for (OpcUa_Int32 i = 0; i < response->NoOfResults; ++i) answer.statuses.push_back(response->Results[i]);
            answer.infos = response->NoOfDiagnosticInfos;
        }
    }
    Answer collect() { return collectWith<Answer>(&results); }
    Answer send(const Bytes& bytes) { return sendWith<Answer>(bytes, &results); }
    unsigned int lines(const std::string& prefix) {
        unsigned int n = 0;
        for (const CapturedRecord& r : log.records()) n += r.message.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }

    KwCmnPointer<QxServerAddressSpaceRoot> root;
};

// ---------------------------------------------------------------- Read

TEST_F(AttributeServices, ReadChecksEveryItem) {
    Token token;
    KwCmnPointer<QxServerSession> reader = session(token, 0);
    const struct {
        const char* what;
        Item item;
        unsigned int userGroup;
        OpcUa_StatusCode expected;
        int value;
    } cases[] = {
        {"readable value", {Id(2, cReadWrite), 13}, 0, OpcUa_Good, 1000},
        {"read-only user", {Id(2, cReadWrite), 13}, 1, OpcUa_Good, 1000},
        {"write-only user", {Id(2, cReadWrite), 13}, 2, OpcUa_BadUserAccessDenied, -1},
        {"read-only variable", {Id(2, cReadOnly), 13}, 0, OpcUa_Good, 1100},
        {"no read bit", {Id(2, cNoAccess), 13}, 0, OpcUa_BadNotReadable, -1},
        {"DisplayName never checked", {Id(2, cNoAccess), 4}, 2, OpcUa_Good, -1},
        {"attribute 0", {Id(2, cReadWrite), 0}, 0, OpcUa_BadAttributeIdInvalid, -1},
        {"attribute 23", {Id(2, cReadWrite), 23}, 0, OpcUa_BadAttributeIdInvalid, -1},
        {"Default XML on Value", {Id(2, cReadWrite), 13, "Default XML"}, 0, OpcUa_BadDataEncodingUnsupported, -1},
        // An encoding is for structures: the application's read refuses it for an Int32.
        {"Default Binary on an Int32 Value", {Id(2, cReadWrite), 13, "Default Binary"}, 0,
         OpcUa_BadDataEncodingInvalid, -1},
        {"Default Binary on DisplayName", {Id(2, cReadWrite), 4, "Default Binary"}, 0, OpcUa_BadDataEncodingInvalid,
         -1},
        {"unknown node", {Id(2, cUnknown), 13}, 0, OpcUa_BadNodeIdUnknown, -1},
        {"Value of an Object", {Id(2, cObject), 13}, 0, OpcUa_BadAttributeIdInvalid, -1},
        {"DisplayName of an Object", {Id(2, cObject), 4}, 0, OpcUa_Good, -1},
        {"Value of a VariableType", {Id(2, cVariableType), 13}, 2, OpcUa_Good, -1},
        {"Value of a method", {Id(2, cMethod), 13}, 0, OpcUa_BadAttributeIdInvalid, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reader->setUserGroupIndex(c.userGroup);
        log.clear();
        const Answer answer = send(read(token.id, {c.item}));
        EXPECT_EQ(answer.ends, 1u);
        ASSERT_EQ(answer.typeId, OpcUa_ReadResponse_EncodeableType.TypeId);
        EXPECT_EQ(answer.result, OpcUa_Good);
        ASSERT_EQ(answer.statuses.size(), 1u);
        EXPECT_EQ(answer.statuses[0], c.expected);
        EXPECT_EQ(answer.values[0], c.value);
        EXPECT_EQ(answer.infos, 0);
        const std::string line = "You do not have access: " + c.item.node.toString() + ":" +
                                 std::to_string(c.item.attribute) + ". Err: " +
                                 QxGetEnumStatusCodeString(QxStatus(c.expected));
        // The adapter logs its own refusals only.
        const bool refusedByTheApplication = std::string(c.what) == "Default Binary on an Int32 Value";
        if (c.expected == OpcUa_Good || refusedByTheApplication) {
            EXPECT_EQ(lines("You do not have access: "), 0u);
        } else {
            EXPECT_EQ(lines("You do not have access: "), 1u);
            EXPECT_TRUE(logged(line, NaltoUtil::TraceLevel::Warning)) << line;
        }
    }
}

// A failed item still reaches the application, with only its status; the others are read in order.
TEST_F(AttributeServices, ReadKeepsRequestOrderAndHandsFailedItemsOn) {
    Token token;
    session(token, 0);
    log.clear();
    const Answer answer =
        send(read(token.id, {{Id(2, cReadWrite), 13}, {Id(2, cUnknown), 13}, {Id(2, cReadOnly), 13}}));
    ASSERT_EQ(answer.statuses.size(), 3u);
    EXPECT_EQ(answer.statuses, (std::vector<OpcUa_StatusCode>{OpcUa_Good, OpcUa_BadNodeIdUnknown, OpcUa_Good}));
    EXPECT_EQ(answer.values, (std::vector<int>{1000, -1, 1100}));
    EXPECT_EQ(lines("You do not have access: "), 1u);
    // The application is handed the failed item too, already carrying its status.
    static std::vector<OpcUa_StatusCode> s_seen;
    s_seen.clear();
    s_QxServerCallbacks.m_QxSReadTransactionHandleRequests = [](void* handle) -> unsigned int {
        QxServerReadTransaction* transaction = static_cast<QxServerReadTransaction*>(handle);
        for (const KwCmnPointer<QxServerReadRequest>& request : transaction->getRequests())
            s_seen.push_back(static_cast<OpcUa_StatusCode>(request->getDataValueHandle_API()->m_statusCode));
        return transaction->complete_API(QxStatus(OpcUa_Good));
    };
    send(read(token.id, {{Id(2, cUnknown), 13}, {Id(2, cReadOnly), 13}}));
    EXPECT_EQ(s_seen, (std::vector<OpcUa_StatusCode>{OpcUa_BadNodeIdUnknown, OpcUa_Good}));
}

/* The refusal's record names the client's NodeId escaped and cut: a string
 * identifier with line breaks and control bytes starts no record of its own,
 * and one of many line breaks, whose escapes would double the NodeId's text
 * form (itself cut to 256 bytes), is cut to a bounded record that says how
 * long the text was. */
TEST_F(AttributeServices, ReadsRefusalRecordEscapesAndCutsTheClientsNodeId) {
    Token token;
    session(token, 0);
    const struct {
        const char* what;
        std::string identifier;
        std::string named;  // what the record shows of the NodeId ("" for the long one, checked apart)
    } cases[] = {
        {"control bytes", "a\nforged record\r\x01\\z", "ns=2;s=a\\nforged record\\r\\x01\\\\z"},
        {"many line breaks", std::string(1000, '\n'), ""},
    };
    const std::string prefix = "You do not have access: ";
    const std::string suffix = ":13. Err: BadNodeIdUnknown";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NodeIdStruct unknown;
        ASSERT_EQ(code(unknown.setString_API(2, c.identifier.c_str())), OpcUa_Good);
        log.clear();
        const Answer answer = send(read(token.id, {{unknown, 13}}));
        EXPECT_EQ(answer.statuses, std::vector<OpcUa_StatusCode>{OpcUa_BadNodeIdUnknown});
        ASSERT_EQ(lines(prefix), 1u);
        std::string record;
        for (const CapturedRecord& r : log.records())
            if (r.message.rfind(prefix, 0) == 0) record = r.message;
        for (const char byte : record) EXPECT_GE(static_cast<unsigned char>(byte), 0x20u) << record;
        if (!c.named.empty()) {
            EXPECT_EQ(record, prefix + c.named + suffix);
            continue;
        }
        // At most the bound's escapes, then the note of the length.
        const std::string note = "... (256 bytes)";
        EXPECT_LE(record.size(), prefix.size() + NaltoUtil::cLoggedPeerText + note.size() + suffix.size()) << record;
        EXPECT_EQ(record.rfind(prefix + "ns=2;s=\\n\\n", 0), 0u) << record;
        EXPECT_NE(record.find(note + suffix), std::string::npos) << record;
    }
}

/* The node the check found is the node the application reads, also when it left the address
 * space before the application came to it: the request holds it, so the read is served from
 * the node as the call found it (never from freed memory, never an empty Good); the next call
 * no longer finds it. */
TEST_F(AttributeServices, ANodeRemovedBetweenCheckAndReadIsReadAsTheCheckFoundIt) {
    Token token;
    session(token, 0);
    TestServiceApplication::setDeferred(true);
    clearListener();
    secure.fake.request(read(token.id, {{Id(2, cReadWrite), 13}, {Id(2, cReadOnly), 13}}));
    ASSERT_EQ(TestServiceApplication::kept().size(), 1u);
    KwCmnPointer<QxServerReadTransaction> transaction(
        static_cast<QxServerReadTransaction*>(TestServiceApplication::kept()[0].get()));
    const NodeIdStruct removedId = Id(2, cReadWrite);
    {
        KwCmnPointer<QxServerBaseNode> node = root->getNodeInternal(&removedId);
        ASSERT_FALSE(node.isNull());
        QxServerBaseNode* nodes[] = {node.get()};
        root->removeNodesWithoutChecking_API(1, nodes);
    }
    ASSERT_TRUE(root->getNodeInternal(&removedId).isNull());
    QxServerReadTransaction::RequestList requests = transaction->getRequests();
    ASSERT_EQ(requests.size(), 2u);
    for (const KwCmnPointer<QxServerReadRequest>& request : requests) {
        StandIn::read(transaction.get(), request.get());
        request->complete_API();
    }
    const Answer answer = collect();
    EXPECT_EQ(answer.ends, 1u);
    EXPECT_EQ(answer.statuses, (std::vector<OpcUa_StatusCode>{OpcUa_Good, OpcUa_Good}));
    EXPECT_EQ(answer.values, (std::vector<int>{1000, 1100}));
    transaction = nullptr;
    requests.clear();
    TestServiceApplication::reset();
    const Answer later = send(read(token.id, {{removedId, 13}}));
    EXPECT_EQ(later.statuses, std::vector<OpcUa_StatusCode>{OpcUa_BadNodeIdUnknown});
}

/* A Write's request carries the node its check found, as a Read's does: a node that left the
 * address space before the application came to the request is still the node handed to it (the
 * request holds it), not a new look-up that finds nothing; the next call no longer finds it. */
TEST_F(AttributeServices, ANodeRemovedBetweenCheckAndWriteIsHandedAsTheCheckFoundIt) {
    Token token;
    session(token, 0);
    TestServiceApplication::setDeferred(true);
    clearListener();
    const NodeIdStruct removedId = Id(2, cReadWrite);
    KwCmnPointer<QxServerBaseNode> checked = root->getNodeInternal(&removedId);
    ASSERT_FALSE(checked.isNull());
    secure.fake.request(write(token.id, {{removedId, 13}}));
    ASSERT_EQ(TestServiceApplication::kept().size(), 1u);
    KwCmnPointer<QxServerWriteTransaction> transaction(
        static_cast<QxServerWriteTransaction*>(TestServiceApplication::kept()[0].get()));
    {
        QxServerBaseNode* nodes[] = {checked.get()};
        root->removeNodesWithoutChecking_API(1, nodes);
    }
    ASSERT_TRUE(root->getNodeInternal(&removedId).isNull());
    std::vector<KwCmnPointer<QxServerWriteRequest>> requests = transaction->getRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(code(requests[0]->getStatusCode_API()), OpcUa_Good);
    QxServerBaseNode* handed = requests[0]->getNode_API();
    EXPECT_EQ(handed, checked.get());
    if (handed != nullptr) handed->release();
    requests[0]->complete_API();
    const Answer answer = collect();
    EXPECT_EQ(answer.ends, 1u);
    transaction = nullptr;
    requests.clear();
    TestServiceApplication::reset();
    const Answer later = send(write(token.id, {{removedId, 13}}));
    EXPECT_EQ(later.statuses, std::vector<OpcUa_StatusCode>{OpcUa_BadNodeIdUnknown});
}

/* Installed memory functions that note every block they hand out: the system
 * heap underneath, so that blocks from before and after their time mix. */
struct NotingAllocator {
    static std::mutex& lock() {
        static std::mutex m;
        return m;
    }
    static std::set<void*>& blocks() {
        static std::set<void*> b;
        return b;
    }
    static void* allocate(size_t size) {
        void* block = malloc(size > 0 ? size : 1);
        std::lock_guard<std::mutex> guard(lock());
        blocks().insert(block);
        return block;
    }
    static void* reallocate(void* old, size_t size) {
        void* block = realloc(old, size > 0 ? size : 1);
        std::lock_guard<std::mutex> guard(lock());
        blocks().erase(old);
        blocks().insert(block);
        return block;
    }
    static void release(void* block) {
        {
            std::lock_guard<std::mutex> guard(lock());
            blocks().erase(block);
        }
        free(block);
    }
    static bool handedOut(const void* block) {
        std::lock_guard<std::mutex> guard(lock());
        return blocks().count(const_cast<void*>(block)) != 0;
    }
    // Makes these the library's memory functions (0 when done).
    static unsigned int install() { return QxInitializeMemorySystem(&allocate, &reallocate, &release); }
};

/* The requests of a Read keep their string NodeIds after the decoded call is
 * gone (the application answers later), whether the texts changed hands from
 * the record (a text of the decoder's shared block, or any text with a shared
 * heap) or were copied (installed memory functions: every other text is then
 * one of theirs); a refused item still names the NodeId as sent. */
TEST_F(AttributeServices, ReadRequestsKeepTheirStringNodeIdsPastTheCall) {
    KwCmnPointer<QxServerVariable> motor(new QxServerVariable());
    ASSERT_EQ(code(motor->m_nodeId.setString_API(2, "Motor.Speed")), OpcUa_Good);
    ASSERT_EQ(code(root->addNode(motor.get())), OpcUa_Good);
    DataValueStruct seven;
    seven.m_value.setInt32(7);
    ASSERT_EQ(code(motor->setAttribute(static_cast<tagEnumAttributeId>(13), &seven, true)), OpcUa_Good);
    NodeIdStruct speed, missing;
    ASSERT_EQ(code(speed.setString_API(2, "Motor.Speed")), OpcUa_Good);
    ASSERT_EQ(code(missing.setString_API(2, "Motor.Missing")), OpcUa_Good);
    Token token;
    session(token, 0);
    for (const bool installed : {false, true}) {
        SCOPED_TRACE(installed ? "installed memory functions" : "system heap");
        if (installed) {
            ASSERT_EQ(NotingAllocator::install(), 0u);
        }
        TestServiceApplication::setDeferred(true);
        clearListener();
        log.clear();
        secure.fake.request(read(token.id, {{speed, 13}, {missing, 13}, {speed, 0}, {speed, 13, "Default XML"}}));
        ASSERT_EQ(TestServiceApplication::kept().size(), 1u);
        KwCmnPointer<QxServerReadTransaction> transaction(
            static_cast<QxServerReadTransaction*>(TestServiceApplication::kept()[0].get()));
        QxServerReadTransaction::RequestList requests = transaction->getRequests();
        ASSERT_EQ(requests.size(), 4u);
        const char* const expected[] = {"ns=2;s=Motor.Speed", "ns=2;s=Motor.Missing", "i=0", "ns=2;s=Motor.Speed"};
        for (size_t i = 0; i < 4; ++i) {
            const NodeIdStruct& held = requests[i]->getValueIdHandle_API()->m_nodeId;
            EXPECT_EQ(held.toString(), expected[i]) << i;
            // A text of the decoder's shared block is held there, whatever the heap; any other is theirs.
            if (installed && held.getString() != nullptr && !held.hasSharedText()) {
                EXPECT_TRUE(NotingAllocator::handedOut(held.getString())) << i;
            }
        }
        EXPECT_TRUE(logged("You do not have access: ns=2;s=Motor.Missing:13. Err: BadNodeIdUnknown",
                           NaltoUtil::TraceLevel::Warning));
        EXPECT_TRUE(logged("You do not have access: ns=2;s=Motor.Speed:0. Err: BadAttributeIdInvalid",
                           NaltoUtil::TraceLevel::Warning));
        EXPECT_TRUE(logged("You do not have access: ns=2;s=Motor.Speed:13. Err: BadDataEncodingUnsupported",
                           NaltoUtil::TraceLevel::Warning));
        for (const KwCmnPointer<QxServerReadRequest>& request : requests) {
            StandIn::read(transaction.get(), request.get());
            request->complete_API();
        }
        const Answer answer = collect();
        EXPECT_EQ(answer.ends, 1u);
        EXPECT_EQ(answer.statuses, (std::vector<OpcUa_StatusCode>{OpcUa_Good, OpcUa_BadNodeIdUnknown,
                                                                   OpcUa_BadAttributeIdInvalid,
                                                                   OpcUa_BadDataEncodingUnsupported}));
        EXPECT_EQ(answer.values, (std::vector<int>{7, -1, -1, -1}));
        // The requests outlive their transaction's end and still name their nodes.
        transaction = nullptr;
        TestServiceApplication::reset();
        EXPECT_EQ(requests[1]->getValueIdHandle_API()->m_nodeId.toString(), "ns=2;s=Motor.Missing");
        requests.clear();
        if (installed) QxInitializeMemorySystem(nullptr, nullptr, nullptr);
    }
}

/* The same for a Write: its requests keep their string NodeIds after the
 * decoded call is gone, taken from the record or copied; the value arrives
 * in the variable, stamped with the time of the write in the variable and in
 * the request's record (which carried no server timestamp); an item refused
 * for its attribute keeps no NodeId, as before. */
TEST_F(AttributeServices, WriteRequestsKeepTheirStringNodeIdsPastTheCallAndTheValueArrivesStamped) {
    KwCmnPointer<QxServerVariable> motor(new QxServerVariable());
    ASSERT_EQ(code(motor->m_nodeId.setString_API(2, "Motor.Torque")), OpcUa_Good);
    ASSERT_EQ(code(root->addNode(motor.get())), OpcUa_Good);
    motor->setAccessLevel_API(3);
    ASSERT_EQ(code(motor->setAccessGroupKey_API(cAccessKey)), OpcUa_Good);
    NodeIdStruct torque, missing;
    ASSERT_EQ(code(torque.setString_API(2, "Motor.Torque")), OpcUa_Good);
    ASSERT_EQ(code(missing.setString_API(2, "Motor.Missing")), OpcUa_Good);
    Token token;
    session(token, 0);
    int written = 40;
    for (const bool installed : {false, true}) {
        SCOPED_TRACE(installed ? "installed memory functions" : "system heap");
        if (installed) {
            ASSERT_EQ(NotingAllocator::install(), 0u);
        }
        ++written;
        TestServiceApplication::setDeferred(true);
        clearListener();
        const DateTimeStruct before = DateTimeStruct::utcNow();
        secure.fake.request(write(token.id, {{torque, 13}, {missing, 13}, {torque, 0}}, written));
        ASSERT_EQ(TestServiceApplication::kept().size(), 1u);
        KwCmnPointer<QxServerWriteTransaction> transaction(
            static_cast<QxServerWriteTransaction*>(TestServiceApplication::kept()[0].get()));
        std::vector<KwCmnPointer<QxServerWriteRequest>> requests = transaction->getRequests();
        ASSERT_EQ(requests.size(), 3u);
        const char* const expected[] = {"ns=2;s=Motor.Torque", "ns=2;s=Motor.Missing", "i=0"};
        for (size_t i = 0; i < 3; ++i) {
            const NodeIdStruct& held = requests[i]->getWriteValueHandle_API()->m_nodeId;
            EXPECT_EQ(held.toString(), expected[i]) << i;
            // A text of the decoder's shared block is held there, whatever the heap; any other is theirs.
            if (installed && held.getString() != nullptr && !held.hasSharedText()) {
                EXPECT_TRUE(NotingAllocator::handedOut(held.getString())) << i;
            }
        }
        EXPECT_TRUE(requests[0]->getWriteValueHandle_API()->m_value.m_serverTimestamp.isNull());
        for (const KwCmnPointer<QxServerWriteRequest>& request : requests) {
            StandIn::write(request.get());
            request->complete_API();
        }
        const Answer answer = collect();
        EXPECT_EQ(answer.ends, 1u);
        EXPECT_EQ(answer.statuses, (std::vector<OpcUa_StatusCode>{OpcUa_Good, OpcUa_BadNodeIdUnknown,
                                                                   OpcUa_BadAttributeIdInvalid}));
        DataValueStruct now;
        ASSERT_EQ(code(motor->getAttribute_API(static_cast<tagEnumAttributeId>(13), &now)), OpcUa_Good);
        EXPECT_EQ(now.m_value.getDataType(), ValueStruct::DataTypeInt32);
        EXPECT_EQ(now.m_value.getInt32(), written);
        EXPECT_FALSE(now.m_serverTimestamp.isNull());
        EXPECT_GE(now.m_serverTimestamp.getValue(), before.getValue());
        const DataValueStruct& sent = requests[0]->getWriteValueHandle_API()->m_value;
        EXPECT_TRUE(sent.m_serverTimestamp == now.m_serverTimestamp);
        transaction = nullptr;
        TestServiceApplication::reset();
        EXPECT_EQ(requests[1]->getWriteValueHandle_API()->m_nodeId.toString(), "ns=2;s=Motor.Missing");
        requests.clear();
        if (installed) QxInitializeMemorySystem(nullptr, nullptr, nullptr);
    }
}

/* The values go into the response without being copied while the heaps are
 * shared, and are copied otherwise (installed memory functions): either way
 * the client gets every value, the variables keep theirs, and the requests
 * the application still holds keep status and timestamps with a Null value
 * (nothing of theirs is freed twice or read after it went: ASan). */
TEST_F(AttributeServices, ReadHandsTheValuesToTheResponseAndTheRequestsKeepTheRest) {
    const unsigned int numbers[] = {1, 2};
    const char* const strings[] = {"a", nullptr, ""};
    struct Case {
        unsigned int id;
        std::function<tagEnumStatusCode(ValueStruct&)> set;
        const char* shown;
    };
    const Case cases[] = {
        {60, [](ValueStruct& v) { return v.setString("hello"); }, "s:hello"},
        {61, [&](ValueStruct& v) { return v.setUInt32Array(numbers, 2); }, "u[1,2]"},
        {62, [&](ValueStruct& v) { return v.setStringArray(strings, 3); }, "s[a,<null>,]"},
        {63, [](ValueStruct& v) { return v.setUInt32Array(nullptr, 0); }, "u[]"},  // empty, not the null array
        {64,
         [](ValueStruct& v) {
             v.setDouble(2.5);
             return static_cast<tagEnumStatusCode>(OpcUa_Good);
         },
         "d:2.5"},
        {65, [](ValueStruct& v) { return v.setString(nullptr); }, "s:<null>"},
    };
    std::vector<KwCmnPointer<QxServerVariable>> variables;
    std::vector<Item> items;
    for (const Case& c : cases) {
        KwCmnPointer<QxServerVariable> variable(new QxServerVariable());
        variable->m_nodeId = Id(2, c.id);
        ASSERT_EQ(code(root->addNode(variable.get())), OpcUa_Good);
        variable->setAccessLevel_API(0x01);
        ASSERT_EQ(code(variable->setValueRank_API(-2)), OpcUa_Good);  // scalars and arrays
        DataValueStruct value;
        ASSERT_EQ(code(c.set(value.m_value)), OpcUa_Good);
        ASSERT_EQ(code(variable->setAttribute(static_cast<tagEnumAttributeId>(13), &value, true)), OpcUa_Good);
        variables.push_back(variable);
        items.push_back({Id(2, c.id), 13});
    }
    Token token;
    session(token, 0);
    for (const bool installed : {false, true}) {
        SCOPED_TRACE(installed ? "installed memory functions" : "system heap");
        if (installed) {
            ASSERT_EQ(NotingAllocator::install(), 0u);
        }
        TestServiceApplication::setDeferred(true);
        clearListener();
        secure.fake.request(read(token.id, items));
        ASSERT_EQ(TestServiceApplication::kept().size(), 1u);
        KwCmnPointer<QxServerReadTransaction> transaction(
            static_cast<QxServerReadTransaction*>(TestServiceApplication::kept()[0].get()));
        QxServerReadTransaction::RequestList requests = transaction->getRequests();
        ASSERT_EQ(requests.size(), items.size());
        for (const KwCmnPointer<QxServerReadRequest>& request : requests) {
            StandIn::read(transaction.get(), request.get());
            request->complete_API();
        }
        const Answer answer = collect();
        EXPECT_EQ(answer.ends, 1u);
        std::vector<std::string> expected;
        for (const Case& c : cases) expected.push_back(c.shown);
        EXPECT_EQ(answer.shown, expected);
        for (size_t i = 0; i < requests.size(); ++i) {
            const DataValueStruct* held = requests[i]->getDataValueHandle_API();
            EXPECT_TRUE(held->m_value.isNull()) << i;
            EXPECT_EQ(code(held->m_statusCode), OpcUa_Good) << i;
            EXPECT_FALSE(held->m_sourceTimestamp.isNull()) << i;
            EXPECT_FALSE(held->m_serverTimestamp.isNull()) << i;
        }
        transaction = nullptr;
        TestServiceApplication::reset();
        requests.clear();
        // The variables' own values were copied for the requests, never handed on.
        for (size_t i = 0; i < variables.size(); ++i) {
            DataValueStruct own;
            ASSERT_EQ(code(variables[i]->getAttribute_API(static_cast<tagEnumAttributeId>(13), &own)), OpcUa_Good);
            ValueStruct wanted;
            ASSERT_EQ(code(cases[i].set(wanted)), OpcUa_Good);
            EXPECT_EQ(own.m_value, wanted) << i;
        }
        if (installed) QxInitializeMemorySystem(nullptr, nullptr, nullptr);
    }
}

TEST_F(AttributeServices, ReadRefusesTheWholeCallInOrder) {
    Token token;
    session(token, 0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Item> one = {{Id(2, cReadWrite), 13}};
    const std::vector<Item> three = {{Id(2, cReadWrite), 13}, {Id(2, cReadWrite), 13}, {Id(2, cReadWrite), 13}};
    const struct {
        const char* what;
        std::vector<Item> items;
        double maxAge;
        int timestamps;
        unsigned int limit;
        OpcUa_StatusCode expected;
    } cases[] = {
        {"no items", {}, 0, 2, 10000, OpcUa_BadNothingToDo},
        {"no items before MaxAge", {}, nan, 4, 10000, OpcUa_BadNothingToDo},
        {"too many before MaxAge", three, nan, 2, 2, OpcUa_BadTooManyOperations},
        {"MaxAge NaN", one, nan, 2, 10000, OpcUa_BadMaxAgeInvalid},
        {"MaxAge -1", one, -1, 2, 10000, OpcUa_BadMaxAgeInvalid},
        {"MaxAge before TimestampsToReturn", one, -1, 4, 10000, OpcUa_BadMaxAgeInvalid},
        {"TimestampsToReturn 4", one, 0, 4, 10000, OpcUa_BadTimestampsToReturnInvalid},
        {"MaxAge 0, Neither", one, 0, 3, 10000, OpcUa_Good},
        {"at the limit", three, 100, 0, 3, OpcUa_Good},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(code(app->setMaxOperationsPerRequest_API(c.limit)), OpcUa_Good);
        const unsigned int failed = diagnostics->getFailedRequestCount();
        const Answer answer = send(read(token.id, c.items, c.maxAge, c.timestamps));
        if (c.expected != OpcUa_Good) {
            expectFault(answer, c.expected);
            EXPECT_EQ(diagnostics->getFailedRequestCount(), failed + 1);
        } else {
            EXPECT_EQ(answer.typeId, OpcUa_ReadResponse_EncodeableType.TypeId);
            EXPECT_EQ(answer.statuses.size(), c.items.size());
        }
    }
}

// The diagnostics nodes are brought up to date once before the application sees the call.
TEST_F(AttributeServices, ReadOfDiagnosticsRefreshesTheNodesFirst) {
    Token token;
    session(token, 0);
    static KwCmnPointer<QxServerDiagnostics>* s_diagnostics;
    static unsigned int s_updatesSeen;
    s_diagnostics = &diagnostics;
    s_updatesSeen = 0;
    s_QxServerCallbacks.m_QxSReadTransactionHandleRequests = [](void* handle) -> unsigned int {
        s_updatesSeen = (*s_diagnostics)->getNodeUpdateCount();
        return static_cast<QxServerReadTransaction*>(handle)->complete_API(QxStatus(OpcUa_Good));
    };
    send(read(token.id, {{Id(2, cReadWrite), 13}}));
    EXPECT_EQ(s_updatesSeen, 0u);
    send(read(token.id, {{Id(0, 2275), 13}, {Id(0, 2276), 13}, {Id(2, cReadWrite), 13}}));
    EXPECT_EQ(s_updatesSeen, 1u);
    EXPECT_EQ(diagnostics->getNodeUpdateCount(), 1u);
}

// Localized texts go out in the session's preferred locale.
TEST_F(AttributeServices, ReadPicksTheSessionsLocale) {
    Token token;
    KwCmnPointer<QxServerSession> reader = session(token, 0);
    const NodeIdStruct objectId = Id(2, cObject);
    KwCmnPointer<QxServerBaseNode> node = root->getNodeInternal(&objectId);
    ASSERT_FALSE(node.isNull());
    LocalizedTextStruct name("Pump", "en");
    ASSERT_EQ(code(name.defineTranslation_API("Pumpe", "de", 0)), OpcUa_Good);
    ASSERT_EQ(code(node->setDisplayName_API(&name)), OpcUa_Good);
    for (const auto& c : {std::make_pair(std::string("de"), std::string("Pumpe")),
                          std::make_pair(std::string("en"), std::string("Pump"))}) {
        reader->setPreferredLocales({c.first});
        const Answer answer = send(read(token.id, {{Id(2, cObject), 4}}));
        ASSERT_EQ(answer.texts.size(), 1u);
        EXPECT_EQ(answer.texts[0], c.second) << c.first;
    }
}

/* A value the encoder cannot put into the response (an array longer than
 * the serializer's MaxArrayLength) ends the response with the encoder's
 * Bad status, which the secure listener answers as a ServiceFault
 * (ChannelEndpointLoopback.AResponseTheEncoderRefusesComesBackAsAFault);
 * never a Good response without the value. */
TEST_F(AttributeServices, ReadOfAValueTooLargeForTheResponseIsBad) {
    Token token;
    KwCmnPointer<QxServerSession> reader = session(token, 0);
    const NodeIdStruct id = Id(2, 99);
    ASSERT_NO_FATAL_FAILURE(addInt32Array(id, 2000));
    const OpcUa_ProxyStubConfiguration saved = OpcUa_ProxyStub_g_Configuration;
    OpcUa_ProxyStub_g_Configuration.iSerializer_MaxArrayLength = 1000;
    const Answer answer = send(read(token.id, {{id, 13}}));
    OpcUa_ProxyStub_g_Configuration = saved;
    EXPECT_EQ(secure.fake.ends, std::vector<OpcUa_StatusCode>{OpcUa_BadEncodingError});
    EXPECT_EQ(answer.aborts, 0u);
    EXPECT_NE(answer.typeId, OpcUa_ReadResponse_EncodeableType.TypeId) << "no Read response goes out";
    // Within the bound the same value goes out whole.
    const Answer whole = send(read(token.id, {{id, 13}}));
    EXPECT_EQ(whole.typeId, OpcUa_ReadResponse_EncodeableType.TypeId);
    ASSERT_EQ(whole.statuses.size(), 1u);
    EXPECT_EQ(whole.statuses[0], OpcUa_Good);
}

/* A Read of one large value named many times held a copy for every item
 * until its answer was judged too large. MaxReadValueBytes bounds what the
 * items' values hold together: past it the call is a ServiceFault
 * BadResponseTooLarge with one Error record naming the setting, whatever
 * bound the session asked for its responses (none here); 0 is no bound. */
TEST_F(AttributeServices, AReadsValuesHeldTogetherAreBoundedByMaxReadValueBytes) {
    Token token;
    KwCmnPointer<QxServerSession> reader = session(token, 0);
    const NodeIdStruct id = Id(2, 98);
    ASSERT_NO_FATAL_FAILURE(addInt32Array(id, 2000));  // 8,000 bytes of heap a copy
    EXPECT_EQ(app->getMaxReadValueBytes_API(), QxApplication::cDefaultMaxReadValueBytes);
    const struct {
        unsigned long long bound;
        size_t items;
        bool whole;
    } cases[] = {{20000, 2, true}, {20000, 3, false}, {16000, 2, true}, {15999, 2, false},
                 {0, 3, true}, {QxApplication::cDefaultMaxReadValueBytes, 3, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bound) + " bytes, " + std::to_string(c.items) + " items");
        ASSERT_EQ(code(app->setMaxReadValueBytes_API(c.bound)), OpcUa_Good);
        log.clear();
        // A number beside the large values: it has no heap and is counted for nothing.
        std::vector<Item> items(c.items, Item{id, 13});
        items.push_back(Item{Id(2, cReadOnly), 13});
        const Answer answer = send(read(token.id, items));
        EXPECT_EQ(answer.ends, 1u);
        const std::string line = "Read answered BadResponseTooLarge: its values passed MaxReadValueBytes (" +
                                 std::to_string(c.bound) + " bytes)";
        if (c.whole) {
            ASSERT_EQ(answer.typeId, OpcUa_ReadResponse_EncodeableType.TypeId);
            EXPECT_EQ(answer.statuses, std::vector<OpcUa_StatusCode>(items.size(), OpcUa_Good));
            EXPECT_EQ(answer.values.back(), 1100);
            EXPECT_FALSE(logged(line, NaltoUtil::TraceLevel::Error));
        } else {
            expectFault(answer, OpcUa_BadResponseTooLarge);
            EXPECT_TRUE(logged(line, NaltoUtil::TraceLevel::Error)) << line;
            EXPECT_EQ(lines("Read answered BadResponseTooLarge"), 1u);
        }
    }
    // The session serves on.
    ASSERT_EQ(code(app->setMaxReadValueBytes_API(QxApplication::cDefaultMaxReadValueBytes)), OpcUa_Good);
    const Answer after = send(read(token.id, {{Id(2, cReadOnly), 13}}));
    ASSERT_EQ(after.values.size(), 1u);
    EXPECT_EQ(after.values[0], 1100);
}

/* The answers of all sessions share one budget of bytes, and each session's
 * its share (MaxAnswerBytesPerServer, PerSession): a value counts twice (for
 * itself and its encoding), charged as its item completes, given back when
 * the answer is sent or refused. A call that would pass either is a
 * ServiceFault BadResourceUnavailable with one Error record naming the
 * setting, while the call holding the bytes is answered whole; once it is,
 * the counts are back to 0 and the refused call goes through. */
TEST_F(AttributeServices, TheAnswersOfAllSessionsShareABudgetAndEachSessionItsShare) {
    const NodeIdStruct id = Id(2, 97);
    ASSERT_NO_FATAL_FAILURE(addInt32Array(id, 2000));  // 8,000 bytes of heap, 16,000 charged
    EXPECT_EQ(app->getMaxAnswerBytesPerServer_API(), QxApplication::cDefaultMaxAnswerBytesPerServer);
    EXPECT_EQ(app->getMaxAnswerBytesPerSession_API(), QxApplication::cDefaultMaxAnswerBytesPerSession);
    // Every answer here is a large one: no reserve for small answers.
    const SmallAnswers noReserve(*app, 0);
    const struct {
        const char* name;
        unsigned long long perServer;
        unsigned long long perSession;
        bool ownSession;  // the second call comes from the session that holds the first
        const char* setting;
    } cases[] = {{"server", 40000, 1000000, false, "MaxAnswerBytesPerServer (40000 bytes)"},
                 {"session", 1000000, 40000, true, "MaxAnswerBytesPerSession (40000 bytes)"}};
    Token holderToken, otherToken;
    KwCmnPointer<QxServerSession> holder = session(holderToken, 0);
    KwCmnPointer<QxServerSession> other = session(otherToken, 0);
    DataValueStruct large;
    const std::vector<int> elements(2000, 3);
    ASSERT_EQ(code(large.m_value.setInt32Array(elements.data(), 2000)), OpcUa_Good);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(code(app->setMaxAnswerBytesPerServer_API(c.perServer)), OpcUa_Good);
        ASSERT_EQ(code(app->setMaxAnswerBytesPerSession_API(c.perSession)), OpcUa_Good);
        const OpcUa_NodeId& second = c.ownSession ? holderToken.id : otherToken.id;
        // The holder's Read of two values, deferred: its first item completes and holds 16,000.
        TestServiceApplication::reset();
        TestServiceApplication::setDeferred(true);
        clearListener();
        secure.fake.request(read(holderToken.id, {{id, 13}, {id, 13}}));
        ASSERT_EQ(TestServiceApplication::kept().size(), 1u);
        KwCmnPointer<QxServerReadTransaction> held(
            static_cast<QxServerReadTransaction*>(TestServiceApplication::kept()[0].get()));
        QxServerReadTransaction::RequestList requests = held->getRequests();
        ASSERT_EQ(code(requests[0]->setDataValue_API(&large)), OpcUa_Good);
        ASSERT_EQ(code(requests[0]->complete_API()), OpcUa_Good);
        EXPECT_EQ(QxServerDataTransaction::answerBytesHeld(), 16000u);
        EXPECT_EQ(holder->answerBytes().load(), 16000u);
        // Another Read of two values would take 32,000 more: refused at once.
        TestServiceApplication::setDeferred(false);
        log.clear();
        const Answer refused = send(read(second, {{id, 13}, {id, 13}}));
        expectFault(refused, OpcUa_BadResourceUnavailable);
        const std::string line = "Read refused BadResourceUnavailable: the answers held at once passed " +
                                 std::string(c.setting);
        // One record, naming the setting, the peer and the session.
        EXPECT_EQ(lines(line + ", those waiting to be sent included; peer "), 1u) << line;
        EXPECT_EQ(lines("Read refused BadResourceUnavailable"), 1u);
        // The refusal gave its bytes back; the holder still holds its own.
        EXPECT_EQ(QxServerDataTransaction::answerBytesHeld(), 16000u);
        EXPECT_EQ(other->answerBytes().load(), 0u);
        // A Read of one value fits beside it (32,000 of 40,000).
        const Answer small = send(read(second, {{id, 13}}));
        ASSERT_EQ(small.typeId, OpcUa_ReadResponse_EncodeableType.TypeId);
        EXPECT_EQ(small.statuses, std::vector<OpcUa_StatusCode>{OpcUa_Good});
        // The holder's last item completes: answered whole, and every count is back to 0.
        clearListener();
        ASSERT_EQ(code(requests[1]->setDataValue_API(&large)), OpcUa_Good);
        ASSERT_EQ(code(requests[1]->complete_API()), OpcUa_Good);
        const Answer whole = collect();
        ASSERT_EQ(whole.typeId, OpcUa_ReadResponse_EncodeableType.TypeId);
        EXPECT_EQ(whole.statuses, std::vector<OpcUa_StatusCode>(2, OpcUa_Good));
        EXPECT_EQ(QxServerDataTransaction::answerBytesHeld(), 0u);
        EXPECT_EQ(holder->answerBytes().load(), 0u);
        EXPECT_EQ(other->answerBytes().load(), 0u);
        // The refused Read goes through now.
        const Answer after = send(read(second, {{id, 13}, {id, 13}}));
        ASSERT_EQ(after.typeId, OpcUa_ReadResponse_EncodeableType.TypeId);
        EXPECT_EQ(after.statuses, std::vector<OpcUa_StatusCode>(2, OpcUa_Good));
        EXPECT_EQ(QxServerDataTransaction::answerBytesHeld(), 0u);
        held = nullptr;
        requests.clear();
    }
    TestServiceApplication::reset();
    // 0 is no budget and is refused; the settings stay.
    EXPECT_EQ(code(app->setMaxAnswerBytesPerServer_API(0)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(app->setMaxAnswerBytesPerSession_API(0)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(app->getMaxAnswerBytesPerServer_API(), 1000000u);
    EXPECT_EQ(app->getMaxAnswerBytesPerSession_API(), 40000u);
}

/* Calls that each hold part of the budget cannot refuse one another to the
 * last: the top of the budget, a session's share (here half of it, 50,000),
 * is kept for the first call that finds the rest taken. Three sessions'
 * Reads of four values (16,000 charged each, 64,000 a Read: a session's
 * whole share), their items completing in turns, on a budget of 100,000:
 * without the reserve every Read found room for its first two values and
 * none for its third, and held what it had until its last item came, so
 * all three were refused. Now the first to pass 50,000 is answered whole and
 * the others are refused; then the reserve is free for the next call. */
TEST_F(AttributeServices, CallsHoldingPartsOfTheBudgetLeaveOneAnsweredWhole) {
    const NodeIdStruct id = Id(2, 95);
    ASSERT_NO_FATAL_FAILURE(addInt32Array(id, 2000));
    ASSERT_EQ(code(app->setMaxAnswerBytesPerServer_API(100000)), OpcUa_Good);
    ASSERT_EQ(code(app->setMaxAnswerBytesPerSession_API(64000)), OpcUa_Good);
    const SmallAnswers noReserve(*app, 0);
    Token tokens[3];
    KwCmnPointer<QxServerSession> sessions[3] = {session(tokens[0], 0), session(tokens[1], 0), session(tokens[2], 0)};
    DataValueStruct large;
    const std::vector<int> elements(2000, 3);
    ASSERT_EQ(code(large.m_value.setInt32Array(elements.data(), 2000)), OpcUa_Good);
    TestServiceApplication::reset();
    TestServiceApplication::setDeferred(true);
    clearListener();
    for (const Token& token : tokens) secure.fake.request(read(token.id, {{id, 13}, {id, 13}, {id, 13}, {id, 13}}));
    ASSERT_EQ(TestServiceApplication::kept().size(), 3u);
    std::vector<QxServerReadTransaction::RequestList> lists;
    for (const auto& kept : TestServiceApplication::kept())
        lists.push_back(static_cast<QxServerReadTransaction*>(kept.get())->getRequests());
    for (auto& list : lists)
        for (auto& request : list) ASSERT_EQ(code(request->setDataValue_API(&large)), OpcUa_Good);
    log.clear();
    for (size_t item = 0; item < 4; ++item)
        for (auto& list : lists) ASSERT_EQ(code(list[item]->complete_API()), OpcUa_Good);
    const Answer answer = collect();
    EXPECT_EQ(answer.ends, 3u);
    std::vector<std::string> outcomes;
    for (const auto& body : secure.fake.bodies) {
        Message message(body);
        ASSERT_NE(message.type, nullptr);
        const OpcUa_StatusCode result = static_cast<const OpcUa_ResponseHeader*>(message.object)->ServiceResult;
        outcomes.push_back(message.type->TypeId == OpcUa_ReadResponse_EncodeableType.TypeId
                               ? "whole"
                               : result == OpcUa_BadResourceUnavailable ? "refused" : "other");
    }
    std::sort(outcomes.begin(), outcomes.end());
    EXPECT_EQ(outcomes, (std::vector<std::string>{"refused", "refused", "whole"}));
    EXPECT_GE(lines("Read refused BadResourceUnavailable: the answers held at once passed MaxAnswerBytesPerServer "
                    "(100000 bytes)"),
              1u);
    EXPECT_EQ(QxServerDataTransaction::answerBytesHeld(), 0u);
    for (const auto& s : sessions) EXPECT_EQ(s->answerBytes().load(), 0u);
    lists.clear();
    /* The reserve went with the answer: beside a Read holding two values
     * (32,000), another of four passes 50,000 and is answered whole. */
    TestServiceApplication::reset();
    TestServiceApplication::setDeferred(true);
    clearListener();
    secure.fake.request(read(tokens[0].id, {{id, 13}, {id, 13}, {id, 13}, {id, 13}}));
    ASSERT_EQ(TestServiceApplication::kept().size(), 1u);
    QxServerReadTransaction::RequestList holding =
        static_cast<QxServerReadTransaction*>(TestServiceApplication::kept()[0].get())->getRequests();
    for (auto& request : holding) ASSERT_EQ(code(request->setDataValue_API(&large)), OpcUa_Good);
    ASSERT_EQ(code(holding[0]->complete_API()), OpcUa_Good);
    ASSERT_EQ(code(holding[1]->complete_API()), OpcUa_Good);
    TestServiceApplication::setDeferred(false);
    const Answer next = send(read(tokens[2].id, {{id, 13}, {id, 13}, {id, 13}, {id, 13}}));
    ASSERT_EQ(next.typeId, OpcUa_ReadResponse_EncodeableType.TypeId);
    EXPECT_EQ(QxServerDataTransaction::answerBytesHeld(), 32000u);
    // And the holder's last two values: it too is answered whole.
    clearListener();
    ASSERT_EQ(code(holding[2]->complete_API()), OpcUa_Good);
    ASSERT_EQ(code(holding[3]->complete_API()), OpcUa_Good);
    const Answer last = collect();
    EXPECT_EQ(last.typeId, OpcUa_ReadResponse_EncodeableType.TypeId);
    EXPECT_EQ(QxServerDataTransaction::answerBytesHeld(), 0u);
    holding.clear();
    TestServiceApplication::reset();
    ASSERT_EQ(code(app->setMaxAnswerBytesPerServer_API(QxApplication::cDefaultMaxAnswerBytesPerServer)), OpcUa_Good);
    ASSERT_EQ(code(app->setMaxAnswerBytesPerSession_API(QxApplication::cDefaultMaxAnswerBytesPerSession)), OpcUa_Good);
}

/* Two sessions' Reads whose items complete on two threads at once never
 * hold more than the shared budget together. Each Read names three large
 * values and a number (no heap); both hold two values (64,000 of 80,000
 * charged) when their third values complete at the same moment, with room
 * for one of them: exactly one Read is answered whole once the numbers
 * complete, the other is refused, and after every round the counts are back
 * to 0. With the production locks (the fixture's, as QxInit makes them)
 * under ThreadSanitizer. */
TEST_F(AttributeServices, TwoSessionsReadsMeetingNeverPassTheBudgetTogether) {
    const NodeIdStruct id = Id(2, 96);
    ASSERT_NO_FATAL_FAILURE(addInt32Array(id, 2000));
    ASSERT_EQ(code(app->setMaxAnswerBytesPerServer_API(80000)), OpcUa_Good);
    const SmallAnswers noReserve(*app, 0);
    Token tokens[2];
    KwCmnPointer<QxServerSession> sessions[2] = {session(tokens[0], 0), session(tokens[1], 0)};
    DataValueStruct large;
    const std::vector<int> elements(2000, 3);
    ASSERT_EQ(code(large.m_value.setInt32Array(elements.data(), 2000)), OpcUa_Good);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        TestServiceApplication::reset();
        TestServiceApplication::setDeferred(true);
        clearListener();
        for (const Token& token : tokens)
            secure.fake.request(read(token.id, {{id, 13}, {id, 13}, {id, 13}, {Id(2, cReadOnly), 13}}));
        ASSERT_EQ(TestServiceApplication::kept().size(), 2u);
        std::vector<QxServerReadTransaction::RequestList> lists;
        for (const auto& kept : TestServiceApplication::kept())
            lists.push_back(static_cast<QxServerReadTransaction*>(kept.get())->getRequests());
        DataValueStruct number;
        number.m_value.setInt32(5);
        for (auto& list : lists) {
            for (size_t i = 0; i < 3; ++i) ASSERT_EQ(code(list[i]->setDataValue_API(&large)), OpcUa_Good);
            ASSERT_EQ(code(list[3]->setDataValue_API(&number)), OpcUa_Good);
        }
        std::atomic<int> ready{0}, held{0}, third{0};
        std::vector<std::thread> threads;
        for (auto& list : lists)
            threads.emplace_back([&ready, &held, &third, &list] {
                ready.fetch_add(1);
                while (ready.load() < 2) std::this_thread::yield();
                list[0]->complete_API();
                list[1]->complete_API();
                // Both hold two values now; their third ones meet.
                held.fetch_add(1);
                while (held.load() < 2) std::this_thread::yield();
                list[2]->complete_API();
                // Neither is answered before both third values were charged.
                third.fetch_add(1);
                while (third.load() < 2) std::this_thread::yield();
                list[3]->complete_API();
            });
        for (std::thread& t : threads) t.join();
        const Answer answer = collect();
        EXPECT_EQ(answer.ends, 2u);
        size_t whole = 0, refused = 0;
        for (const auto& body : secure.fake.bodies) {
            Message message(body);
            ASSERT_NE(message.type, nullptr);
            if (message.type->TypeId == OpcUa_ReadResponse_EncodeableType.TypeId) {
                ++whole;
            } else {
                EXPECT_EQ(static_cast<const OpcUa_ResponseHeader*>(message.object)->ServiceResult,
                          OpcUa_BadResourceUnavailable);
                ++refused;
            }
        }
        EXPECT_EQ(whole, 1u);
        EXPECT_EQ(refused, 1u);
        EXPECT_EQ(QxServerDataTransaction::answerBytesHeld(), 0u);
        for (const auto& s : sessions) EXPECT_EQ(s->answerBytes().load(), 0u);
        lists.clear();
    }
    TestServiceApplication::reset();
    ASSERT_EQ(code(app->setMaxAnswerBytesPerServer_API(QxApplication::cDefaultMaxAnswerBytesPerServer)), OpcUa_Good);
}

/* An answer stays charged until it has left: the bytes waiting to be sent
 * count against the server's budget (all listeners' queues), the session's
 * share (its channel's queue) and its peer address's share
 * (MaxAnswerBytesPerPeer: the queues towards that address and what the
 * address's answers hold while built). With each kind of waiting bytes
 * near its bound a large Read is refused BadResourceUnavailable with a
 * record naming the setting, the peer and the session, while a small one
 * (within SmallAnswerBytes) is answered; once the bytes have left, the
 * large Read goes through. The waiting bytes are put in as the listeners
 * count them (the process's total, the channel's queue the fake listener
 * reports, the peer's account). */
TEST_F(AttributeServices, AnswersWaitingToBeSentCountAgainstEachBudget) {
    const NodeIdStruct large = Id(2, 94), small = Id(2, 93);
    ASSERT_NO_FATAL_FAILURE(addInt32Array(large, 2000));  // 16,000 charged
    ASSERT_NO_FATAL_FAILURE(addInt32Array(small, 10));    // 80 charged: a small answer
    EXPECT_EQ(app->getMaxAnswerBytesPerPeer_API(), QxApplication::cDefaultMaxAnswerBytesPerPeer);
    EXPECT_EQ(app->getSmallAnswerBytes_API(), QxApplication::cDefaultSmallAnswerBytes);
    ASSERT_EQ(code(app->setMaxAnswerBytesPerServer_API(1000000)), OpcUa_Good);
    ASSERT_EQ(code(app->setMaxAnswerBytesPerSession_API(100000)), OpcUa_Good);
    ASSERT_EQ(code(app->setMaxAnswerBytesPerPeer_API(100000)), OpcUa_Good);
    // 16,000 is a large answer; the small answers' reserve is 125,000 (an eighth).
    const SmallAnswers bound(*app, 1000);
    Token token;
    KwCmnPointer<QxServerSession> reader = session(token, 0);
    reader->setClientPeerInfo("10.1.2.3:4840");  // as CreateSession notes the client's address
    ASSERT_NE(reader->peerQueue(), nullptr);
    const std::string peer = OpcUa_PeerQueue_Host(reader->peerQueue());
    OpcUa_PeerQueue* sameHost = OpcUa_PeerQueue_Acquire((peer + ":1").c_str());
    ASSERT_EQ(sameHost, reader->peerQueue());
    const unsigned long long totalBefore = OpcUa_QueuedResponses_Total();
    const struct {
        const char* name;
        std::function<void(OpcUa_UInt64 before, OpcUa_UInt64 after)> wait;
        OpcUa_UInt64 waiting;
        const char* setting;
    } cases[] = {
        {"server", [](OpcUa_UInt64 b, OpcUa_UInt64 a) { OpcUa_PeerQueue_Move(nullptr, b, a); }, 860000,
         "MaxAnswerBytesPerServer (1000000 bytes)"},
        {"session", [this](OpcUa_UInt64, OpcUa_UInt64 a) { secure.fake.channelQueued.store(a); }, 90000,
         "MaxAnswerBytesPerSession (100000 bytes)"},
        {"peer", [sameHost](OpcUa_UInt64 b, OpcUa_UInt64 a) { OpcUa_PeerQueue_Move(sameHost, b, a); }, 90000,
         "MaxAnswerBytesPerPeer (100000 bytes)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServiceApplication::reset();
        c.wait(0, c.waiting);
        log.clear();
        expectFault(send(read(token.id, {{large, 13}, {large, 13}})), OpcUa_BadResourceUnavailable);
        const std::string line = "Read refused BadResourceUnavailable: the answers held at once passed " +
                                 std::string(c.setting) + ", those waiting to be sent included; peer " + peer +
                                 ", session " + std::to_string(reader->getSessionNumberUnlocked());
        EXPECT_TRUE(logged(line, NaltoUtil::TraceLevel::Error)) << line;
        const Answer few = send(read(token.id, {{small, 13}}));
        ASSERT_EQ(few.typeId, OpcUa_ReadResponse_EncodeableType.TypeId);
        EXPECT_EQ(few.statuses, std::vector<OpcUa_StatusCode>{OpcUa_Good});
        // The bytes have left: the large Read is answered whole.
        c.wait(c.waiting, 0);
        const Answer whole = send(read(token.id, {{large, 13}, {large, 13}}));
        ASSERT_EQ(whole.typeId, OpcUa_ReadResponse_EncodeableType.TypeId);
        EXPECT_EQ(whole.statuses, std::vector<OpcUa_StatusCode>(2, OpcUa_Good));
        EXPECT_EQ(QxServerDataTransaction::answerBytesHeld(), 0u);
        EXPECT_EQ(reader->answerBytes().load(), 0u);
        EXPECT_EQ(__atomic_load_n(&sameHost->Held, __ATOMIC_RELAXED), 0u);
    }
    EXPECT_EQ(OpcUa_QueuedResponses_Total(), totalBefore);
    OpcUa_PeerQueue_Release(&sameHost);
    TestServiceApplication::reset();
    EXPECT_EQ(code(app->setMaxAnswerBytesPerPeer_API(0)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(app->getMaxAnswerBytesPerPeer_API(), 100000u);
    ASSERT_EQ(code(app->setMaxAnswerBytesPerServer_API(QxApplication::cDefaultMaxAnswerBytesPerServer)), OpcUa_Good);
    ASSERT_EQ(code(app->setMaxAnswerBytesPerSession_API(QxApplication::cDefaultMaxAnswerBytesPerSession)), OpcUa_Good);
    ASSERT_EQ(code(app->setMaxAnswerBytesPerPeer_API(QxApplication::cDefaultMaxAnswerBytesPerPeer)), OpcUa_Good);
}

/* Large answers stop short of the reserve kept for small ones, so that a
 * small Read is answered while large ones hold the rest of the budget. On a
 * budget of 96,004 bytes (the reserve: 12,000) one Read of seven large
 * values (16,000 each) takes the budget's top: without the reserve it held
 * 96,000 after six values and another session's Read of a small array was
 * refused; now the large Read is refused at its sixth value, holding 80,000
 * until its answer, and the small Read is answered. */
TEST_F(AttributeServices, ASmallAnswerIsAnsweredWhileLargeOnesHoldTheBudget) {
    const NodeIdStruct large = Id(2, 92), small = Id(2, 91);
    ASSERT_NO_FATAL_FAILURE(addInt32Array(large, 2000));
    ASSERT_NO_FATAL_FAILURE(addInt32Array(small, 10));
    ASSERT_EQ(code(app->setMaxAnswerBytesPerServer_API(96004)), OpcUa_Good);
    ASSERT_EQ(code(app->setMaxAnswerBytesPerSession_API(200000)), OpcUa_Good);
    ASSERT_EQ(code(app->setMaxAnswerBytesPerPeer_API(200000)), OpcUa_Good);
    const SmallAnswers bound(*app, 1000);
    EXPECT_EQ(QxServerDataTransaction::smallAnswersReserve(96004, 1000), 12000u);
    EXPECT_EQ(QxServerDataTransaction::smallAnswersReserve(96004, 10), 2560u);
    EXPECT_EQ(QxServerDataTransaction::smallAnswersReserve(96004, 0), 0u);
    Token holderToken, otherToken;
    KwCmnPointer<QxServerSession> holder = session(holderToken, 0);
    KwCmnPointer<QxServerSession> other = session(otherToken, 0);
    DataValueStruct value;
    const std::vector<int> elements(2000, 3);
    ASSERT_EQ(code(value.m_value.setInt32Array(elements.data(), 2000)), OpcUa_Good);
    TestServiceApplication::reset();
    TestServiceApplication::setDeferred(true);
    clearListener();
    secure.fake.request(read(holderToken.id, std::vector<Item>(7, Item{large, 13})));
    ASSERT_EQ(TestServiceApplication::kept().size(), 1u);
    QxServerReadTransaction::RequestList requests =
        static_cast<QxServerReadTransaction*>(TestServiceApplication::kept()[0].get())->getRequests();
    for (size_t i = 0; i < 6; ++i) {
        ASSERT_EQ(code(requests[i]->setDataValue_API(&value)), OpcUa_Good);
        ASSERT_EQ(code(requests[i]->complete_API()), OpcUa_Good);
    }
    EXPECT_EQ(QxServerDataTransaction::answerBytesHeld(), 80000u);
    TestServiceApplication::setDeferred(false);
    const Answer few = send(read(otherToken.id, {{small, 13}}));
    ASSERT_EQ(few.typeId, OpcUa_ReadResponse_EncodeableType.TypeId);
    EXPECT_EQ(few.statuses, std::vector<OpcUa_StatusCode>{OpcUa_Good});
    // A large Read of the other session finds no room below the reserve.
    expectFault(send(read(otherToken.id, {{large, 13}})), OpcUa_BadResourceUnavailable);
    clearListener();
    ASSERT_EQ(code(requests[6]->setDataValue_API(&value)), OpcUa_Good);
    ASSERT_EQ(code(requests[6]->complete_API()), OpcUa_Good);
    expectFault(collect(), OpcUa_BadResourceUnavailable);
    EXPECT_EQ(QxServerDataTransaction::answerBytesHeld(), 0u);
    requests.clear();
    TestServiceApplication::reset();
    ASSERT_EQ(code(app->setMaxAnswerBytesPerServer_API(QxApplication::cDefaultMaxAnswerBytesPerServer)), OpcUa_Good);
    ASSERT_EQ(code(app->setMaxAnswerBytesPerSession_API(QxApplication::cDefaultMaxAnswerBytesPerSession)), OpcUa_Good);
    ASSERT_EQ(code(app->setMaxAnswerBytesPerPeer_API(QxApplication::cDefaultMaxAnswerBytesPerPeer)), OpcUa_Good);
}

/* The session's MaxResponseMessageSize bounds the body of each response:
 * one that does not fit is answered with a ServiceFault BadResponseTooLarge
 * carrying the request handle, not cut or dropped; 0 is no bound. */
TEST_F(AttributeServices, ReadBeyondTheSessionsMaxResponseMessageSizeIsAFault) {
    Token token;
    KwCmnPointer<QxServerSession> reader = session(token, 0);
    const std::vector<Item> items(40, Item{Id(2, cReadWrite), 13});
    const Answer unbounded = send(read(token.id, items));
    ASSERT_EQ(unbounded.typeId, OpcUa_ReadResponse_EncodeableType.TypeId);
    ASSERT_EQ(unbounded.statuses.size(), items.size());
    ASSERT_EQ(secure.fake.bodies.size(), 1u);
    const unsigned int body = static_cast<unsigned int>(secure.fake.bodies.back().size());
    ASSERT_GT(body, 40u * 5);
    const struct {
        unsigned int limit;
        bool fits;
    } cases[] = {{0, true}, {body + 100, true}, {body, true}, {body - 1, false}, {64, false}, {1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        reader->setMaxResponseMessageSize(c.limit);
        log.clear();
        const Answer answer = send(read(token.id, items));
        EXPECT_EQ(answer.ends, 1u);
        EXPECT_EQ(answer.aborts, 0u);
        const std::string line = "Response larger than the session's MaxResponseMessageSize: " +
                                 std::to_string(body) + " > " + std::to_string(c.limit);
        if (c.fits) {
            EXPECT_EQ(answer.typeId, OpcUa_ReadResponse_EncodeableType.TypeId);
            EXPECT_EQ(answer.result, OpcUa_Good);
            EXPECT_EQ(answer.statuses.size(), items.size());
            EXPECT_EQ(lines("Response larger than"), 0u);
        } else {
            expectFault(answer, OpcUa_BadResponseTooLarge);
            ASSERT_FALSE(secure.fake.bodies.empty());
            Message fault(secure.fake.bodies.back());
            ASSERT_NE(fault.type, nullptr);
            EXPECT_EQ(static_cast<const OpcUa_ResponseHeader*>(fault.object)->RequestHandle, 77u);
            EXPECT_TRUE(logged(line, NaltoUtil::TraceLevel::Error)) << line;
        }
    }
    // A small answer still goes out under a small bound, and the session keeps serving.
    reader->setMaxResponseMessageSize(body / 4);
    const Answer one = send(read(token.id, {items[0]}));
    EXPECT_EQ(one.typeId, OpcUa_ReadResponse_EncodeableType.TypeId);
    ASSERT_EQ(one.statuses.size(), 1u);
    EXPECT_EQ(one.values[0], 1000);
}

/* The results of a call of a few items (a Read's up to 8, a Write's up to 16)
 * go into the response from room in the answering frame, which is taken out
 * of the response before it is deleted; more items get an array of the heap
 * as before. At the edges of that room every result comes, in call order; a
 * response too large goes out as a fault either way; and nothing reaches the
 * heap's free that the heap did not hand out (ASan; the installed memory
 * functions would free the room otherwise). */
TEST_F(AttributeServices, FewAndManyResultsComeWholeInOrderAndTooLargeIsAFaultEitherWay) {
    Token token;
    KwCmnPointer<QxServerSession> client = session(token, 0);
    const Item kinds[] = {{Id(2, cReadWrite), 13}, {Id(2, cUnknown), 13}, {Id(2, cReadOnly), 13}};
    const OpcUa_StatusCode readStatuses[] = {OpcUa_Good, OpcUa_BadNodeIdUnknown, OpcUa_Good};
    const int readValues[] = {1000, -1, 1100};
    const OpcUa_StatusCode writeStatuses[] = {OpcUa_Good, OpcUa_BadNodeIdUnknown, OpcUa_BadNotWritable};
    for (const bool installed : {false, true}) {
        SCOPED_TRACE(installed ? "installed memory functions" : "system heap");
        if (installed) {
            ASSERT_EQ(NotingAllocator::install(), 0u);
        }
        for (const size_t count : {size_t{1}, size_t{8}, size_t{9}, size_t{16}, size_t{17}}) {
            SCOPED_TRACE(count);
            std::vector<Item> items;
            std::vector<OpcUa_StatusCode> readExpected, writeExpected;
            std::vector<int> valuesExpected;
            for (size_t i = 0; i < count; ++i) {
                items.push_back(kinds[i % 3]);
                readExpected.push_back(readStatuses[i % 3]);
                valuesExpected.push_back(readValues[i % 3]);
                writeExpected.push_back(writeStatuses[i % 3]);
            }
            const Answer read1 = send(read(token.id, items));
            ASSERT_EQ(read1.typeId, OpcUa_ReadResponse_EncodeableType.TypeId);
            EXPECT_EQ(read1.statuses, readExpected);
            EXPECT_EQ(read1.values, valuesExpected);
            // The value written is the one the variable has: the reads that follow see it unchanged.
            const Answer written = send(write(token.id, items, 1000));
            ASSERT_EQ(written.typeId, OpcUa_WriteResponse_EncodeableType.TypeId);
            EXPECT_EQ(written.statuses, writeExpected);
            // Too large for the session's bound: a fault, with results in the room or on the heap.
            client->setMaxResponseMessageSize(28);
            expectFault(send(read(token.id, items)), OpcUa_BadResponseTooLarge);
            expectFault(send(write(token.id, items, 1000)), OpcUa_BadResponseTooLarge);
            client->setMaxResponseMessageSize(0);
            EXPECT_EQ(send(read(token.id, items)).values, valuesExpected);
        }
        if (installed) QxInitializeMemorySystem(nullptr, nullptr, nullptr);
    }
}

/* A Read's per-item requests stay out of the set of live objects while the
 * core's own handling works on them: an application that never asks for
 * their flat handles costs the set nothing, and a flat function given such
 * an address refuses it as any handle that is not live. The flat hand-out
 * enters each request (the set grows by exactly the call's items), after
 * which the flat functions accept it; when the call is gone the set is as
 * before and none of the addresses is live. */
TEST_F(AttributeServices, ReadRequestsEnterTheLiveSetOnlyWhenTheirHandleIsHandedOut) {
    Token token;
    session(token, 0);
    struct Seen {
        size_t items = 0;
        size_t liveBefore = 0, liveAfterCoreHandOut = 0, liveAfterFlatHandOut = 0;
        size_t liveAtCoreHandOut = 0, liveAtFlatHandOut = 0, flagged = 0;
        unsigned int refusedBefore = 0, acceptedAfter = 0;
        std::vector<const void*> addresses;
    };
    static Seen s_seen;
    s_seen = Seen();
    s_QxServerCallbacks.m_QxSReadTransactionHandleRequests = [](void* handle) -> unsigned int {
        QxServerReadTransaction* transaction = static_cast<QxServerReadTransaction*>(handle);
        s_seen.liveBefore = ApiObjectListing::liveCount();
        // The core's own hand-out (as the example server's handling uses) lists nothing.
        unsigned int count = 0;
        QxServerReadRequest** core = nullptr;
        EXPECT_EQ(code(transaction->getRequests_API(&count, &core)), OpcUa_Good);
        s_seen.items = count;
        s_seen.liveAfterCoreHandOut = ApiObjectListing::liveCount();
        DataValueStruct value;
        value.m_value.setInt32(7);
        for (unsigned int i = 0; i < count; ++i) {
            s_seen.addresses.push_back(static_cast<ApiObject*>(core[i]));
            if (ApiObject::isLive(static_cast<ApiObject*>(core[i]))) ++s_seen.liveAtCoreHandOut;
            if (QxSReadRequestSetDataValue(static_cast<ApiObject*>(core[i]), &value) == OpcUa_BadInvalidArgument)
                ++s_seen.refusedBefore;
            core[i]->release();
        }
        QxFreeMemory(core);
        // The flat hand-out: each handle live and accepted from here.
        void** flat = nullptr;
        EXPECT_EQ(QxSReadTransactionGetRequests(static_cast<ApiObject*>(transaction), &count, &flat), 0u);
        s_seen.liveAfterFlatHandOut = ApiObjectListing::liveCount();
        for (unsigned int i = 0; i < count; ++i) {
            if (ApiObject::isLive(flat[i])) ++s_seen.liveAtFlatHandOut;
            if (static_cast<QxServerReadRequest*>(static_cast<ApiObject*>(flat[i]))->inLiveSet()) ++s_seen.flagged;
            if (QxSReadRequestSetDataValue(flat[i], &value) == OpcUa_Good) ++s_seen.acceptedAfter;
            unsigned int status = 0;
            EXPECT_EQ(QxSDataRequestComplete(flat[i], &status), 0u);
            QxBRelease(flat[i]);
        }
        QxFreeMemory(flat);
        return OpcUa_Good;
    };
    const size_t liveAtStart = ApiObjectListing::liveCount();
    const std::vector<Item> items(40, Item{Id(2, cReadWrite), 13});
    const Answer answer = send(read(token.id, items));
    ASSERT_EQ(answer.typeId, OpcUa_ReadResponse_EncodeableType.TypeId);
    EXPECT_EQ(answer.values, std::vector<int>(items.size(), 7));
    ASSERT_EQ(s_seen.items, items.size());
    EXPECT_EQ(s_seen.liveAtCoreHandOut, 0u);
    EXPECT_EQ(s_seen.liveAfterCoreHandOut, s_seen.liveBefore);
    EXPECT_EQ(s_seen.refusedBefore, items.size());
    EXPECT_EQ(s_seen.liveAfterFlatHandOut - s_seen.liveBefore, items.size());
    EXPECT_EQ(s_seen.liveAtFlatHandOut, items.size());
    EXPECT_EQ(s_seen.flagged, items.size());
    EXPECT_EQ(s_seen.acceptedAfter, items.size());
    // The call gone: the set as it was, none of its requests live (nothing was made in their place since).
    EXPECT_EQ(ApiObjectListing::liveCount(), liveAtStart);
    for (const void* gone : s_seen.addresses) EXPECT_FALSE(ApiObject::isLive(gone));
}

/* Two threads hand out the same call's requests at once: each request enters
 * the set once, both hand-outs give live handles, and the set is as before
 * once the call is gone. */
TEST_F(AttributeServices, ReadRequestsHandedOutOnTwoThreadsAtOnceEnterTheLiveSetOnce) {
    Token token;
    session(token, 0);
    static std::atomic<size_t> s_notLive;
    static size_t s_growth;
    s_notLive = 0;
    s_growth = 0;
    s_QxServerCallbacks.m_QxSReadTransactionHandleRequests = [](void* handle) -> unsigned int {
        QxServerReadTransaction* transaction = static_cast<QxServerReadTransaction*>(handle);
        const size_t before = ApiObjectListing::liveCount();
        const auto handOut = [transaction] {
            unsigned int count = 0;
            void** flat = nullptr;
            EXPECT_EQ(QxSReadTransactionGetRequests(static_cast<ApiObject*>(transaction), &count, &flat), 0u);
            for (unsigned int i = 0; i < count; ++i) {
                if (!ApiObject::isLive(flat[i])) ++s_notLive;
                QxBRelease(flat[i]);
            }
            QxFreeMemory(flat);
        };
        std::thread other(handOut);
        handOut();
        other.join();
        s_growth = ApiObjectListing::liveCount() - before;
        return transaction->complete_API(QxStatus(OpcUa_Good));
    };
    const size_t liveAtStart = ApiObjectListing::liveCount();
    const std::vector<Item> items(64, Item{Id(2, cReadOnly), 13});
    const Answer answer = send(read(token.id, items));
    ASSERT_EQ(answer.typeId, OpcUa_ReadResponse_EncodeableType.TypeId);
    EXPECT_EQ(s_notLive.load(), 0u);
    EXPECT_EQ(s_growth, items.size());
    EXPECT_EQ(ApiObjectListing::liveCount(), liveAtStart);
}

/* The clock is read once per Read: every item of one call carries the same
 * server timestamp, taken while the call was handled. */
TEST_F(AttributeServices, TheItemsOfOneReadCarryOneServerTimestamp) {
    Token token;
    session(token, 0);
    // BrowseNames: read without a timestamp of their own, so each item is stamped by the call.
    const std::vector<Item> items(30, Item{Id(2, cReadWrite), 3});
    const unsigned long long before = DateTimeStruct::utcNow().getValue();
    const Answer answer = send(read(token.id, items, 0, 1));
    const unsigned long long after = DateTimeStruct::utcNow().getValue();
    ASSERT_EQ(answer.serverTimes.size(), items.size());
    for (unsigned long long time : answer.serverTimes) EXPECT_EQ(time, answer.serverTimes[0]);
    EXPECT_GE(answer.serverTimes[0], before);
    EXPECT_LE(answer.serverTimes[0], after);
    // The next call reads the clock afresh.
    const Answer next = send(read(token.id, {items[0]}, 0, 1));
    ASSERT_EQ(next.serverTimes.size(), 1u);
    EXPECT_GE(next.serverTimes[0], answer.serverTimes[0]);
    EXPECT_GE(next.serverTimes[0], after);
}

/* The tick clock a Read reads on the thread that serves it: one reading at its
 * admission (the session's stamp, the begin line's start and a time-out hint's
 * start), one at its answer (the hint's check, the session's stamp and the end
 * line's start); the begin line's end and the end line's end read it only when
 * they can pass the log's masks. Counted on the serving thread alone (the
 * library's other threads tick too). */
std::atomic<std::thread::id> g_countedThread;
std::atomic<unsigned int> g_tickReads{0};
uint64_t CountedTick() {
    if (std::this_thread::get_id() == g_countedThread.load()) ++g_tickReads;
    return 100000;
}

TEST_F(AttributeServices, AReadReadsTheTickClockAtItsAdmissionAndItsAnswer) {
    Token token;
    KwCmnPointer<QxServerSession> reader = session(token, 0);
    const struct {
        bool logged;
        OpcUa_UInt32 timeoutHint;
        unsigned int reads;
    } cases[] = {{false, 0, 2}, {false, 100, 2}, {true, 0, 4}, {true, 100, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.logged) + " " + std::to_string(c.timeoutHint));
        if (c.logged)
            NaltoUtil::Logger::instance()->enableTraceLevel(NaltoUtil::TraceGroup::Core, NaltoUtil::TraceLevel::All);
        else
            NaltoUtil::Logger::instance()->disableTraceLevel(NaltoUtil::TraceGroup::All, NaltoUtil::TraceLevel::All);
        const Bytes request = read(token.id, {{Id(2, cReadWrite), 13}}, 0, 2, c.timeoutHint);
        g_countedThread = std::this_thread::get_id();
        g_tickReads = 0;
        NaltoUtil::Timer::setTickSource(&CountedTick);
        const Answer answer = send(request);
        NaltoUtil::Timer::setTickSource(nullptr);
        g_countedThread = std::thread::id();
        ASSERT_EQ(answer.statuses, std::vector<OpcUa_StatusCode>{OpcUa_Good});
        EXPECT_EQ(g_tickReads.load(), c.reads);
        EXPECT_EQ(reader->getLastActivityTick(), 100000u);
    }
}

// ---------------------------------------------------------------- Write

// The application's Write handling for the check tests: it notes the status each item arrives with and leaves it.
std::vector<OpcUa_StatusCode> g_arrived;
unsigned int KeepStatuses(void* handle) {
    QxServerWriteTransaction* transaction = static_cast<QxServerWriteTransaction*>(handle);
    std::vector<KwCmnPointer<QxServerWriteRequest>> requests = transaction->getRequests();
    for (const KwCmnPointer<QxServerWriteRequest>& request : requests) {
        g_arrived.push_back(static_cast<OpcUa_StatusCode>(request->getStatusCode_API()));
        request->complete_API();
    }
    return OpcUa_Good;
}

TEST_F(AttributeServices, WriteChecksEveryItemAndLogsNone) {
    Token token;
    KwCmnPointer<QxServerSession> writer = session(token, 0);
    s_QxServerCallbacks.m_QxSWriteTransactionHandleRequests = &KeepStatuses;
    const struct {
        const char* what;
        Item item;
        unsigned int userGroup;
        OpcUa_StatusCode expected;
    } cases[] = {
        {"writable value", {Id(2, cReadWrite), 13}, 0, OpcUa_Good},
        {"write-only user", {Id(2, cReadWrite), 13}, 2, OpcUa_Good},
        {"read-only user", {Id(2, cReadWrite), 13}, 1, OpcUa_BadUserAccessDenied},
        {"no write bit", {Id(2, cReadOnly), 13}, 0, OpcUa_BadNotWritable},
        {"other attributes unchecked", {Id(2, cNoAccess), 4}, 1, OpcUa_Good},
        {"attribute 23", {Id(2, cReadWrite), 23}, 0, OpcUa_BadAttributeIdInvalid},
        {"attribute 0", {Id(2, cReadWrite), 0}, 0, OpcUa_BadAttributeIdInvalid},
        {"unknown node", {Id(2, cUnknown), 13}, 0, OpcUa_BadNodeIdUnknown},
        {"Value of an Object", {Id(2, cObject), 13}, 0, OpcUa_BadAttributeIdInvalid},
        {"Value of a VariableType", {Id(2, cVariableType), 13}, 1, OpcUa_Good},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writer->setUserGroupIndex(c.userGroup);
        g_arrived.clear();
        log.clear();
        const Answer answer = send(write(token.id, {c.item}));
        ASSERT_EQ(answer.typeId, OpcUa_WriteResponse_EncodeableType.TypeId);
        EXPECT_EQ(answer.result, OpcUa_Good);
        EXPECT_EQ(answer.statuses, std::vector<OpcUa_StatusCode>{c.expected});
        EXPECT_EQ(answer.infos, 0);
        // The application was handed the item with the check's status.
        EXPECT_EQ(g_arrived, std::vector<OpcUa_StatusCode>{c.expected});
        EXPECT_EQ(lines("You do not have access: "), 0u);
    }
    // One failed item fails only itself; the results keep the call's order.
    writer->setUserGroupIndex(0);
    const Answer mixed = send(write(token.id, {{Id(2, cReadWrite), 13}, {Id(2, cUnknown), 13}, {Id(2, cReadWrite), 23}}));
    EXPECT_EQ(mixed.statuses,
              (std::vector<OpcUa_StatusCode>{OpcUa_Good, OpcUa_BadNodeIdUnknown, OpcUa_BadAttributeIdInvalid}));
    expectFault(send(write(token.id, {})), OpcUa_BadNothingToDo);
    ASSERT_EQ(code(app->setMaxOperationsPerRequest_API(2)), OpcUa_Good);
    expectFault(send(write(token.id, {{Id(2, cReadWrite), 13}, {Id(2, cReadWrite), 13}, {Id(2, cReadWrite), 13}})),
                OpcUa_BadTooManyOperations);
}

/* A written value's own status and timestamps need the variable's StatusWrite
 * and TimestampWrite bits, and the user's: without the variable's bit the item
 * is refused with BadWriteNotSupported, without the user's with
 * BadUserAccessDenied, each with one record naming the bit, and the variable
 * keeps its value. With them the value lands with its status and timestamps. */
TEST_F(AttributeServices, WrittenStatusAndTimestampsNeedTheirAccessBits) {
    enum : unsigned int { cPlain = 50, cStatusBit, cTimestampBit, cBothBits, cGrouped };
    const unsigned short cGroupKey = 6;
    AccessPatternStruct group;
    group.m_key = cGroupKey;
    // User groups 0: everything, 1: the value alone, 2: the value and its status.
    const unsigned char bytes[] = {0x63, 0x03, 0x23};
    group.setAccessField(3, bytes);
    ASSERT_EQ(code(app->setAccessGroup_API(&group)), OpcUa_Good);
    const struct {
        unsigned int id;
        unsigned char level;
    } variables[] = {{cPlain, 0x03}, {cStatusBit, 0x23}, {cTimestampBit, 0x43}, {cBothBits, 0x63}, {cGrouped, 0x63}};
    std::vector<KwCmnPointer<QxServerVariable>> made;
    for (const auto& v : variables) {
        KwCmnPointer<QxServerVariable> variable(new QxServerVariable());
        variable->m_nodeId = Id(2, v.id);
        ASSERT_EQ(code(root->addNode(variable.get())), OpcUa_Good);
        variable->setAccessLevel_API(v.level);
        if (v.id == cGrouped) {
            ASSERT_EQ(code(variable->setAccessGroupKey_API(cGroupKey)), OpcUa_Good);
        }
        made.push_back(variable);
    }
    Token token;
    KwCmnPointer<QxServerSession> writer = session(token, 0);
    const unsigned long long cSource = 130000000000000000ull, cServer = 130000000000000001ull;
    enum Parts { cValueOnly = 0, cStatus = 1, cSourceTime = 2, cServerTime = 4, cSourcePicos = 8 };
    const struct {
        const char* what;
        unsigned int node;
        unsigned int userGroup;
        unsigned int parts;
        OpcUa_StatusCode expected;
        const char* record;  // the bit the refusal's record names
    } cases[] = {
        {"value alone, no bits", cPlain, 0, cValueOnly, OpcUa_Good, nullptr},
        {"status without StatusWrite", cPlain, 0, cStatus, OpcUa_BadWriteNotSupported, "StatusWrite"},
        {"source time without TimestampWrite", cPlain, 0, cSourceTime, OpcUa_BadWriteNotSupported, "TimestampWrite"},
        {"server time without TimestampWrite", cPlain, 0, cServerTime, OpcUa_BadWriteNotSupported, "TimestampWrite"},
        {"source picoseconds alone", cPlain, 0, cSourcePicos, OpcUa_BadWriteNotSupported, "TimestampWrite"},
        {"status with StatusWrite", cStatusBit, 0, cStatus, OpcUa_Good, nullptr},
        {"status and time with StatusWrite only", cStatusBit, 0, cStatus | cSourceTime, OpcUa_BadWriteNotSupported,
         "TimestampWrite"},
        {"times with TimestampWrite", cTimestampBit, 0, cSourceTime | cServerTime, OpcUa_Good, nullptr},
        {"status with TimestampWrite only", cTimestampBit, 0, cStatus, OpcUa_BadWriteNotSupported, "StatusWrite"},
        {"all with both bits", cBothBits, 0, cStatus | cSourceTime | cServerTime, OpcUa_Good, nullptr},
        {"user granted both", cGrouped, 0, cStatus | cSourceTime, OpcUa_Good, nullptr},
        {"user granted the value alone", cGrouped, 1, cStatus, OpcUa_BadUserAccessDenied, "StatusWrite"},
        {"user granted value and status, writing time", cGrouped, 2, cSourceTime, OpcUa_BadUserAccessDenied,
         "TimestampWrite"},
        {"user granted value and status, writing status", cGrouped, 2, cStatus, OpcUa_Good, nullptr},
    };
    int written = 600;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writer->setUserGroupIndex(c.userGroup);
        KwCmnPointer<QxServerVariable> variable = made[c.node - cPlain];
        DataValueStruct before;
        ASSERT_EQ(code(variable->getAttribute_API(static_cast<tagEnumAttributeId>(13), &before)), OpcUa_Good);
        log.clear();
        ++written;
        const Answer answer = send(write(token.id, {{Id(2, c.node), 13}}, written, [&](OpcUa_DataValue& value) {
            if ((c.parts & cStatus) != 0) value.StatusCode = OpcUa_UncertainLastUsableValue;
            if ((c.parts & cSourceTime) != 0) DateTimeStruct(cSource).get(value.SourceTimestamp);
            if ((c.parts & cServerTime) != 0) DateTimeStruct(cServer).get(value.ServerTimestamp);
            if ((c.parts & cSourcePicos) != 0) value.SourcePicoseconds = 7;
        }));
        ASSERT_EQ(answer.typeId, OpcUa_WriteResponse_EncodeableType.TypeId);
        EXPECT_EQ(answer.statuses, std::vector<OpcUa_StatusCode>{c.expected});
        EXPECT_EQ(lines("Write refused, "), c.record != nullptr ? 1u : 0u);
        if (c.record != nullptr) {
            EXPECT_EQ(lines(std::string("Write refused, ") + c.record + " not granted: ns=2;i=" + std::to_string(c.node)),
                      1u);
        }
        DataValueStruct now;
        ASSERT_EQ(code(variable->getAttribute_API(static_cast<tagEnumAttributeId>(13), &now)), OpcUa_Good);
        if (c.expected != OpcUa_Good) {
            // A refused item changed nothing.
            EXPECT_EQ(now.m_value.getDataType(), before.m_value.getDataType());
            if (before.m_value.getDataType() == ValueStruct::DataTypeInt32) {
                EXPECT_EQ(now.m_value.getInt32(), before.m_value.getInt32());
            }
            EXPECT_TRUE(now.m_serverTimestamp == before.m_serverTimestamp);
            EXPECT_EQ(now.m_statusCode, before.m_statusCode);
            continue;
        }
        EXPECT_EQ(now.m_value.getInt32(), written);
        EXPECT_EQ(static_cast<unsigned int>(now.m_statusCode),
                  (c.parts & cStatus) != 0 ? OpcUa_UncertainLastUsableValue : OpcUa_Good);
        EXPECT_EQ(now.m_sourceTimestamp.getValue(), (c.parts & cSourceTime) != 0 ? cSource : 0ull);
        if ((c.parts & cServerTime) != 0) {
            EXPECT_EQ(now.m_serverTimestamp.getValue(), cServer);
        }
    }
}

// The application's Read handling for the range tests: it notes the status each item arrives with and keeps it.
std::vector<OpcUa_StatusCode> g_readArrived;
unsigned int KeepReadStatuses(void* handle) {
    QxServerReadTransaction* transaction = static_cast<QxServerReadTransaction*>(handle);
    for (const KwCmnPointer<QxServerReadRequest>& request : transaction->getRequests()) {
        g_readArrived.push_back(static_cast<OpcUa_StatusCode>(request->getDataValueHandle_API()->m_statusCode));
        request->complete_API();
    }
    return OpcUa_Good;
}

/* An IndexRange text that does not parse selects nothing: Read and Write
 * refuse the item with BadIndexRangeInvalid before any application handling,
 * which is handed the item already refused (so none can serve the whole value
 * for it). A range that parses reaches the application unjudged; the checks
 * of the node and the user come first. One record names the check. */
TEST_F(AttributeServices, AnIndexRangeThatDoesNotParseIsRefusedBeforeTheApplication) {
    Token token;
    session(token, 0);
    s_QxServerCallbacks.m_QxSReadTransactionHandleRequests = &KeepReadStatuses;
    s_QxServerCallbacks.m_QxSWriteTransactionHandleRequests = &KeepStatuses;
    const struct {
        const char* range;
        unsigned int node;
        unsigned int attribute;
        OpcUa_StatusCode read;
        OpcUa_StatusCode write;
    } cases[] = {
        {"", cReadWrite, 13, OpcUa_Good, OpcUa_Good},
        {"1", cReadWrite, 13, OpcUa_Good, OpcUa_Good},
        {"0:2", cReadWrite, 13, OpcUa_Good, OpcUa_Good},
        {"1:2,0:1", cReadWrite, 13, OpcUa_Good, OpcUa_Good},
        {"5:2", cReadWrite, 13, OpcUa_BadIndexRangeInvalid, OpcUa_BadIndexRangeInvalid},  // reversed
        {"2:2", cReadWrite, 13, OpcUa_BadIndexRangeInvalid, OpcUa_BadIndexRangeInvalid},
        {"1-3", cReadWrite, 13, OpcUa_BadIndexRangeInvalid, OpcUa_BadIndexRangeInvalid},
        {"x", cReadWrite, 13, OpcUa_BadIndexRangeInvalid, OpcUa_BadIndexRangeInvalid},
        {"1,", cReadWrite, 13, OpcUa_BadIndexRangeInvalid, OpcUa_BadIndexRangeInvalid},
        {"0,5:2", cReadWrite, 13, OpcUa_BadIndexRangeInvalid, OpcUa_BadIndexRangeInvalid},  // a dimension was read
        {"4294967296", cReadWrite, 13, OpcUa_BadIndexRangeInvalid, OpcUa_BadIndexRangeInvalid},
        {"5:2", cNoAccess, 4, OpcUa_BadIndexRangeInvalid, OpcUa_BadIndexRangeInvalid},  // any attribute
        // The node's and the user's checks answer first.
        {"5:2", cUnknown, 13, OpcUa_BadNodeIdUnknown, OpcUa_BadNodeIdUnknown},
        {"5:2", cNoAccess, 13, OpcUa_BadNotReadable, OpcUa_BadNotWritable},
        {"5:2", cReadWrite, 0, OpcUa_BadAttributeIdInvalid, OpcUa_BadAttributeIdInvalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("range '") + c.range + "' node " + std::to_string(c.node) + " attribute " +
                     std::to_string(c.attribute));
        const Item item{Id(2, c.node), c.attribute, nullptr, c.range};
        const bool refusedHere = c.read == OpcUa_BadIndexRangeInvalid;
        g_readArrived.clear();
        log.clear();
        const Answer read = send(AttributeServices::read(token.id, {item}));
        ASSERT_EQ(read.typeId, OpcUa_ReadResponse_EncodeableType.TypeId);
        EXPECT_EQ(read.statuses, std::vector<OpcUa_StatusCode>{c.read});
        EXPECT_EQ(g_readArrived, std::vector<OpcUa_StatusCode>{c.read});
        EXPECT_EQ(lines("Index range does not parse: "), refusedHere ? 1u : 0u);
        if (refusedHere) {
            EXPECT_EQ(lines("You do not have access: "), 0u);
        }

        g_arrived.clear();
        log.clear();
        const Answer written = send(write(token.id, {item}));
        ASSERT_EQ(written.typeId, OpcUa_WriteResponse_EncodeableType.TypeId);
        EXPECT_EQ(written.statuses, std::vector<OpcUa_StatusCode>{c.write});
        EXPECT_EQ(g_arrived, std::vector<OpcUa_StatusCode>{c.write});
        EXPECT_EQ(lines("Index range does not parse: "), refusedHere ? 1u : 0u);
    }
}

/* A session's security details (its user, its certificate) are its own:
 * another session's record, and the server's array of every session's, are
 * read only by a user the application granted write access to the
 * diagnostics switch (EnabledFlag), which nobody else may write. */
TEST_F(AttributeServices, SecurityDiagnosticsAreTheSessionsOwnAndTheSwitchNeedsAGrant) {
    Token tokenA, tokenB;
    KwCmnPointer<QxServerSession> a = session(tokenA, 0);
    KwCmnPointer<QxServerSession> b = session(tokenB, 0);
    if (a->getSessionNumber() == 0 || a->getSessionNumber() == b->getSessionNumber()) {
        a->setSessionNumber(41);
        b->setSessionNumber(42);
    }
    const NodeIdStruct securityType = Id(0, 868);
    const struct {
        unsigned int id;
        bool ownedByA;
    } records[] = {{901, true}, {902, false}};  // A's record, and an array of every session's
    for (const auto& r : records) {
        KwCmnPointer<QxServerVariable> variable(r.ownedByA ? new QxServerSessionSecurityVariable(a->getSessionNumber())
                                                           : new QxServerVariable());
        variable->m_nodeId = Id(2, r.id);
        ASSERT_EQ(code(root->addNode(variable.get())), OpcUa_Good);
        variable->setAccessLevel_API(1);
        DataValueStruct value;
        value.m_value.setInt32(static_cast<int>(r.id));
        ASSERT_EQ(code(variable->setAttribute(static_cast<tagEnumAttributeId>(13), &value, true)), OpcUa_Good);
        // The record's data type after its stand-in value: what the check looks at.
        variable->setDataType(&securityType, false);
    }
    KwCmnPointer<QxServerDiagnosticsEnabledFlagVariable> flag(new QxServerDiagnosticsEnabledFlagVariable());
    flag->m_nodeId = Id(0, 2294);
    ASSERT_EQ(code(root->addNode(flag.get())), OpcUa_Good);
    flag->setAccessLevel_API(3);
    s_QxServerCallbacks.m_QxSWriteTransactionHandleRequests = &KeepStatuses;
    const Item own{Id(2, 901), 13}, all{Id(2, 902), 13}, enabledFlag{Id(0, 2294), 13};
    auto readBy = [&](const Token& token, const Item& item) {
        const Answer answer = send(read(token.id, {item}));
        return answer.statuses.size() == 1 ? answer.statuses[0] : OpcUa_BadUnexpectedError;
    };
    auto writeBy = [&](const Token& token) {
        g_arrived.clear();
        const Answer answer = send(write(token.id, {enabledFlag}));
        return answer.statuses.size() == 1 && g_arrived.size() == 1 ? g_arrived[0] : OpcUa_BadUnexpectedError;
    };
    EXPECT_EQ(readBy(tokenA, own), OpcUa_Good) << "a session reads its own";
    EXPECT_EQ(readBy(tokenB, own), OpcUa_BadUserAccessDenied) << "not another's";
    EXPECT_EQ(readBy(tokenA, all), OpcUa_BadUserAccessDenied) << "nor every session's";
    EXPECT_EQ(writeBy(tokenA), OpcUa_BadUserAccessDenied) << "nobody granted: nobody switches";
    EXPECT_EQ(readBy(tokenA, enabledFlag), OpcUa_Good) << "the switch stays readable";

    // The application grants user group 1 through an access group on the switch.
    AccessPatternStruct group;
    group.m_key = 0x4447;
    const unsigned char bytes[] = {0x01, 0x03};
    group.setAccessField(2, bytes);
    ASSERT_EQ(code(app->setAccessGroup_API(&group)), OpcUa_Good);
    ASSERT_EQ(code(flag->setAccessGroupKey_API(group.m_key)), OpcUa_Good);
    b->setUserGroupIndex(1);
    EXPECT_EQ(readBy(tokenB, own), OpcUa_Good);
    EXPECT_EQ(readBy(tokenB, all), OpcUa_Good);
    EXPECT_EQ(writeBy(tokenB), OpcUa_Good);
    EXPECT_EQ(readBy(tokenA, all), OpcUa_BadUserAccessDenied);
    EXPECT_EQ(writeBy(tokenA), OpcUa_BadUserAccessDenied);
}

// ---------------------------------------------------------------- starts that fail

TEST_F(AttributeServices, NoCallbackAnswersBad) {
    Token token;
    session(token, 0);
    s_QxServerCallbacks.m_QxSReadTransactionHandleRequests = nullptr;
    s_QxServerCallbacks.m_QxSWriteTransactionHandleRequests = nullptr;
    log.clear();
    expectFault(send(read(token.id, {{Id(2, cReadWrite), 13}})), OpcUa_Bad);
    expectFault(send(write(token.id, {{Id(2, cReadWrite), 13}})), OpcUa_Bad);
    EXPECT_TRUE(logged("Invalid callback handle for m_QxSReadTransactionHandleRequests!", NaltoUtil::TraceLevel::Error));
    EXPECT_TRUE(
        logged("Invalid callback handle for m_QxSWriteTransactionHandleRequests!", NaltoUtil::TraceLevel::Error));
}

// An uncertain start is answered as an internal error, unless the transaction answered already.
TEST_F(AttributeServices, UncertainStartIsAnsweredOnce) {
    Token token;
    session(token, 0);
    s_QxServerCallbacks.m_QxSReadTransactionHandleRequests = [](void*) -> unsigned int {
        return OpcUa_UncertainNoCommunicationLastUsableValue;
    };
    s_QxServerCallbacks.m_QxSWriteTransactionHandleRequests = [](void* handle) -> unsigned int {
        static_cast<QxServerWriteTransaction*>(handle)->complete_API(QxStatus(OpcUa_BadNotSupported));
        return OpcUa_UncertainNoCommunicationLastUsableValue;
    };
    expectFault(send(read(token.id, {{Id(2, cReadWrite), 13}})), OpcUa_BadInternalError);
    const Answer written = send(write(token.id, {{Id(2, cReadWrite), 13}}));
    EXPECT_EQ(written.ends, 1u);
    EXPECT_EQ(written.typeId, OpcUa_WriteResponse_EncodeableType.TypeId);
    EXPECT_EQ(written.statuses, std::vector<OpcUa_StatusCode>{OpcUa_BadNotSupported});
    // A bad start after the answer sends nothing more either.
    s_QxServerCallbacks.m_QxSWriteTransactionHandleRequests = [](void* handle) -> unsigned int {
        static_cast<QxServerWriteTransaction*>(handle)->complete_API(QxStatus(OpcUa_BadNotSupported));
        return OpcUa_BadInternalError;
    };
    const Answer again = send(write(token.id, {{Id(2, cReadWrite), 13}}));
    EXPECT_EQ(again.ends, 1u);
    EXPECT_EQ(again.typeId, OpcUa_WriteResponse_EncodeableType.TypeId);
}

// ---------------------------------------------------------------- completion

// The chosen tick: the library's threads read it while the test sets it.
std::atomic<uint64_t> g_tick{100000};
uint64_t TestTick() { return g_tick; }

TEST_F(AttributeServices, CompletionFromAnotherThreadAnswersOnce) {
    Token token;
    KwCmnPointer<QxServerSession> reader = session(token, 0);
    TestServiceApplication::setDeferred(true);
    clearListener();
    secure.fake.request(read(token.id, {{Id(2, cReadWrite), 13}, {Id(2, cReadOnly), 13}}));
    ASSERT_EQ(TestServiceApplication::kept().size(), 1u);
    KwCmnPointer<QxServerReadTransaction> transaction(
        static_cast<QxServerReadTransaction*>(TestServiceApplication::kept()[0].get()));
    EXPECT_EQ(reader->getOpenRequestCount(), 1u);
    EXPECT_TRUE(secure.fake.ends.empty());
    // The last request and a forced completion race from two threads: one answer.
    QxServerReadTransaction::RequestList requests = transaction->getRequests();
    DataValueStruct value;
    value.m_value.setInt32(7);
    requests[0]->setDataValue_API(&value);
    requests[1]->setDataValue_API(&value);
    requests[0]->complete_API();
    std::thread last([&] { requests[1]->complete_API(); });
    std::thread forced([&] { transaction->complete_API(QxStatus(OpcUa_BadShutdown)); });
    last.join();
    forced.join();
    const Answer answer = collect();
    EXPECT_EQ(answer.ends, 1u);
    EXPECT_EQ(answer.aborts, 0u);
    ASSERT_EQ(answer.typeId, OpcUa_ReadResponse_EncodeableType.TypeId);
    EXPECT_EQ(answer.values[0], 7);
    transaction = nullptr;
    requests.clear();
    TestServiceApplication::reset();
    EXPECT_EQ(reader->getOpenRequestCount(), 0u);
}

TEST_F(AttributeServices, LateOrClosedCompletionsSendNothing) {
    NaltoUtil::Timer::setTickSource(&TestTick);
    Token token;
    KwCmnPointer<QxServerSession> reader = session(token, 0);
    TestServiceApplication::setDeferred(true);
    // After the TimeoutHint: aborted with BadTimeout, nothing else; the end line names BadSessionClosed.
    clearListener();
    secure.fake.request(read(token.id, {{Id(2, cReadWrite), 13}}, 0, 2, 100));
    g_tick += 101;
    const unsigned int failed = diagnostics->getFailedRequestCount();
    log.clear();
    TestServiceApplication::kept()[0]->complete_API(QxStatus(OpcUa_Good));
    Answer answer = collect();
    EXPECT_EQ(answer.ends, 0u);
    EXPECT_EQ(secure.fake.aborts, std::vector<OpcUa_StatusCode>{OpcUa_BadTimeout});
    EXPECT_EQ(diagnostics->getFailedRequestCount(), failed + 1);
    EXPECT_TRUE(logged("Service Read (end) took 0ms :BadSessionClosed", NaltoUtil::TraceLevel::Info));
    // After the session closed: its open call is cancelled with BadSessionClosed, the completion sends nothing.
    TestServiceApplication::reset();
    TestServiceApplication::setDeferred(true);
    clearListener();
    secure.fake.request(read(token.id, {{Id(2, cReadWrite), 13}}, 0, 2, 0));
    reader->abortOpenRequests(nullptr);
    reader->setActivated(false);
    TestServiceApplication::kept()[0]->complete_API(QxStatus(OpcUa_Good));
    answer = collect();
    EXPECT_EQ(answer.ends, 0u);
    EXPECT_EQ(secure.fake.aborts, std::vector<OpcUa_StatusCode>{OpcUa_BadSessionClosed});
    TestServiceApplication::reset();
}

// ---------------------------------------------------------------- flooding

TEST_F(AttributeServices, FloodOfUnknownNodesKeepsBeingAnswered) {
    const int sessions = 3, rounds = 2, items = 10000;
    std::vector<std::unique_ptr<Token>> tokens;
    std::vector<KwCmnPointer<QxServerSession>> made;
    for (int s = 0; s < sessions; ++s) {
        tokens.emplace_back(new Token());
        made.push_back(session(*tokens.back(), 0));
    }
    std::vector<Item> unknown;
    for (int i = 0; i < items; ++i) unknown.push_back({Id(3, static_cast<unsigned int>(100000 + i)), 13});
    std::vector<Bytes> requests;
    for (int s = 0; s < sessions; ++s) requests.push_back(read(tokens[s]->id, unknown));
    log.clear();
    size_t logBytes = 0;
    for (int round = 0; round < rounds; ++round) {
        for (int s = 0; s < sessions; ++s) {
            const Answer answer = send(requests[s]);
            ASSERT_EQ(answer.typeId, OpcUa_ReadResponse_EncodeableType.TypeId);
            ASSERT_EQ(answer.statuses.size(), static_cast<size_t>(items));
            EXPECT_EQ(answer.statuses.back(), OpcUa_BadNodeIdUnknown);
            // Nothing of a call stays behind it.
            EXPECT_EQ(made[s]->getOpenRequestCount(), 0u);
        }
        for (const CapturedRecord& r : log.records()) logBytes += r.message.size();
        log.clear();
    }
    std::printf("[ flood    ] %d reads of %d unknown nodes: %zu log bytes (%zu per item)\n", sessions * rounds, items,
                logBytes, logBytes / (static_cast<size_t>(sessions) * rounds * items));
}

}  // namespace

}  // namespace attribute_services_test
