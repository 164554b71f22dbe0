// Call over a real stack endpoint whose secure listener is a fake, against a
// small address space: an object with methods (executable, not executable,
// refused to one user group), a method of another object, a variable, an
// ObjectType with a method, conditions with and without their own methods
// and a branch. Each call's checks with their log lines, the redirection of
// the standard condition methods, the request-level refusals, the results in
// request order with what the executor set, and the diagnostics.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/application/qxapplication.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxservercondition.h"
#include "core/server/qxserverfactoryclasses.h"
#include "core/server/qxservermethod.h"
#include "core/server/qxservermethodcalltransaction.h"
#include "core/server/qxserverobject.h"
#include "core/server/qxserverobjecttype.h"
#include "core/server/qxserversession.h"
#include "core/server/qxservervariable.h"
#include "core/types/servicestructs.h"
#include "core/types/structhelpers.h"
#include "core/types/diagnosticinfostruct.h"
#include "opcua_servicetypes.h"
#include "opcua_string.h"
#include "qx_memory.h"
#include "stack_endpoint_fixture.h"
#include "test_status.h"

namespace call_services_test {

namespace {

using EndpointTest::Bytes;
using EndpointTest::Message;
using StackEndpointTest::Token;

const char* const cUrl = "opc.tcp://127.0.0.1:4843/call";
const unsigned short cAccessKey = 6;

NodeIdStruct Id(unsigned short ns, unsigned int number) {
    NodeIdStruct id;
    id.setNumeric_API(ns, number);
    return id;
}

// The fixture's nodes, in namespace 2 unless said otherwise.
enum : unsigned int {
    cObject = 20,
    cMethod = 40,           // component of cObject, executable
    cNotExecutable = 41,    // component of cObject, Executable false
    cGroupMethod = 42,      // component of cObject, refused to user group 1
    cOtherMethod = 43,      // component of cOtherObject only
    cOtherObject = 21,
    cVariable = 10,
    cObjectType = 30,
    cTypeMethod = 44,       // component of cObjectType
    cAckCondition = 50,     // acknowledgeable, with its own "Acknowledge" (cOwnAcknowledge)
    cOwnAcknowledge = 51,
    cBareAckCondition = 52, // acknowledgeable, without its own "Acknowledge"
    cPlainCondition = 53,   // not acknowledgeable, with ns=0;i=9111 as component
    cTrunk = 60,            // a condition whose branch cBranch has the method cBranchMethod
    cBranch = 61,
    cBranchMethod = 62,
    cUnknown = 99,
    cAcknowledge = 9111,    // namespace 0: AcknowledgeableConditionType's Acknowledge
};

struct Call {
    NodeIdStruct object;
    NodeIdStruct method;
    std::vector<double> inputs;
};
// Fills one input argument in place of the Doubles.
using Fill = std::function<void(OpcUa_Variant&)>;

// What a Call got back.
struct Answer {
    size_t ends = 0;
    OpcUa_UInt32 typeId = 0;
    OpcUa_StatusCode result = OpcUa_Good;
    std::vector<OpcUa_StatusCode> statuses;
    std::vector<std::vector<OpcUa_StatusCode>> inputResults;
    std::vector<OpcUa_Int32> inputInfos;
    std::vector<std::vector<std::string>> outputs;  // texts of LocalizedText outputs, "double" for Doubles
    OpcUa_Int32 infos = -1;
};

// What the executor saw of each request: the method id and the status it arrived with.
struct Seen {
    NodeIdStruct method;
    OpcUa_StatusCode status;
    unsigned int inputs;
};
std::vector<Seen> g_seen;
// Each input argument the executor saw: "type" with [] for an array, [,] for a matrix; a ByteString's bytes.
std::vector<std::string> g_inputs;
unsigned int g_startAnswer = OpcUa_Good;
bool g_setDiagnostics = false;
// When not 0: each executed call's one output argument, a ByteString of this many bytes.
unsigned int g_outputBytes = 0;

std::string Describe(const ValueStruct& value) {
    std::string text = std::to_string(value.getDataType());
    const unsigned char shape = value.getArrayType();
    text += shape == ValueStruct::ArrayTypeScalar ? "" : shape == ValueStruct::ArrayTypeArray ? "[]" : "[,]";
    if (value.getDataType() != ValueStruct::DataTypeByteString) return text;
    const ByteStringStruct* bytes = nullptr;
    size_t count = 1;
    if (shape == ValueStruct::ArrayTypeScalar) {
        bytes = static_cast<const ByteStringStruct*>(value.getScalarRecord());
    } else if (shape == ValueStruct::ArrayTypeArray) {
        bytes = static_cast<const ByteStringStruct*>(value.getElements());
        count = static_cast<size_t>(value.getArrayLength());
    } else {
        const ValueStructMatrix* matrix = value.getMatrix();
        bytes = static_cast<const ByteStringStruct*>(matrix->flatElements);
        for (unsigned int d = 0; d < matrix->dimensionCount; ++d) count *= matrix->dimensionLengths[d];
    }
    for (size_t i = 0; bytes != nullptr && i < count; ++i)
        text += (i == 0 ? ":" : "|") +
                std::string(reinterpret_cast<const char*>(bytes[i].getData()), bytes[i].getLength());
    return text;
}

unsigned int RecordingExecutor(void* handle) {
    QxServerMethodCallTransaction* transaction = static_cast<QxServerMethodCallTransaction*>(handle);
    std::vector<KwCmnPointer<QxServerMethodCallRequest>> requests = transaction->getRequests();
    for (const KwCmnPointer<QxServerMethodCallRequest>& request : requests) {
        unsigned int inputs = 0;
        for (ValueStruct** v = request->getInputArgumentsHandle_API(); v != nullptr && *v != nullptr; ++v) {
            ++inputs;
            g_inputs.push_back(Describe(**v));
        }
        g_seen.push_back({*request->getMethodIdHandle_API(),
                          static_cast<OpcUa_StatusCode>(request->getStatusCode_API()), inputs});
        if (!QxStatusIsBad(request->getStatusCode_API())) {
            ValueStruct output[2];
            LocalizedTextStruct text("Done", "en");
            text.defineTranslation_API("Fertig", "de", 0);
            output[0].setLocalizedText(text, false);
            output[1].setDouble(2.5);
            const std::vector<unsigned char> large(g_outputBytes, 0x5A);
            if (g_outputBytes != 0) output[0].setByteString(g_outputBytes, large.data());
            request->setOutputArguments_API(g_outputBytes != 0 ? 1 : 2, output);
            const tagEnumStatusCode results[2] = {QxStatus(OpcUa_Good), QxStatus(OpcUa_BadTypeMismatch)};
            request->setInputReturns_API(2, results);
            if (g_setDiagnostics) {
                DiagnosticInfoStruct infos[2];
                infos[0].m_symbolicId = 1;
                infos[1].m_symbolicId = 2;
                request->setInputArgumentDiagnosticInfos_API(2, infos);
            }
        }
        request->complete_API();
    }
    return g_startAnswer;
}

class CallServices : public StackEndpointTest::Fixture {
protected:
    CallServices() : Fixture(cUrl) {}

    void SetUp() override {
        Fixture::SetUp();
        root = new QxServerAddressSpaceRoot();
        QxServerAddressSpaceRoot::m_instance = root.get();
        // The standard reference types and the condition types' methods.
        StructHelpers::CopyString(app->getDescriptionHandle_API()->m_applicationUri, "urn:test:call");
        ASSERT_EQ(code(root->initialize(true)), OpcUa_Good);
        buildNodes();
        g_seen.clear();
        g_inputs.clear();
        g_startAnswer = OpcUa_Good;
        g_setDiagnostics = false;
        g_outputBytes = 0;
        s_QxServerCallbacks.m_QxSMethodCallTransactionHandleRequests = &RecordingExecutor;
    }
    void TearDown() override {
        QxServerAddressSpaceRoot::destroy();
        root = nullptr;
        Fixture::TearDown();
    }

    template <class Node>
    KwCmnPointer<Node> add(const NodeIdStruct& id, const char* browseName, unsigned short ns = 2) {
        KwCmnPointer<Node> node(new Node());
        node->m_nodeId = id;
        QualifiedNameStruct name(browseName, ns);
        node->setBrowseName_API(&name);
        EXPECT_EQ(code(root->addNode(node.get())), OpcUa_Good);
        return node;
    }
    KwCmnPointer<QxServerMethod> method(unsigned int id) {
        const NodeIdStruct nodeId = Id(2, id);
        KwCmnPointer<QxServerBaseNode> node = root->getNodeInternal(&nodeId);
        EXPECT_FALSE(node.isNull());
        return static_cast<QxServerMethod*>(node.get());
    }
    static void component(QxServerBaseNode* parent, QxServerBaseNode* child) {
        const NodeIdStruct hasComponent = Id(0, 47);
        EXPECT_EQ(code(parent->addReference(child, &hasComponent, false)), OpcUa_Good);
    }

    void buildNodes() {
        // Group 0 may call, group 1 may not (bit 7 of the user group's byte).
        AccessPatternStruct group;
        group.m_key = cAccessKey;
        const unsigned char bytes[] = {0x80, 0x00};
        group.setAccessField(2, bytes);
        ASSERT_EQ(code(app->setAccessGroup_API(&group)), OpcUa_Good);

        KwCmnPointer<QxServerObject> object = add<QxServerObject>(Id(2, cObject), "Pump");
        KwCmnPointer<QxServerObject> other = add<QxServerObject>(Id(2, cOtherObject), "Valve");
        for (unsigned int id : {cMethod, cNotExecutable, cGroupMethod}) {
            KwCmnPointer<QxServerMethod> method = add<QxServerMethod>(Id(2, id), "Start");
            component(object.get(), method.get());
        }
        method(cNotExecutable)->setExecutable_API(false);
        method(cGroupMethod)->setAccessGroupKey_API(cAccessKey);
        component(other.get(), add<QxServerMethod>(Id(2, cOtherMethod), "Close").get());
        add<QxServerVariable>(Id(2, cVariable), "Level");
        KwCmnPointer<QxServerObjectType> type = add<QxServerObjectType>(Id(2, cObjectType), "PumpType");
        component(type.get(), add<QxServerMethod>(Id(2, cTypeMethod), "Start").get());

        // The type's Acknowledge and the conditions.
        const NodeIdStruct acknowledgeId = Id(0, cAcknowledge);
        KwCmnPointer<QxServerBaseNode> typeAcknowledge = root->getNodeInternal(&acknowledgeId);
        ASSERT_FALSE(typeAcknowledge.isNull());
        ASSERT_EQ(typeAcknowledge->getNodeClass_API(), QxServerMethod::cNodeClass);
        KwCmnPointer<QxServerAcknowledgeableCondition> ack =
            add<QxServerAcknowledgeableCondition>(Id(2, cAckCondition), "Overheat");
        component(ack.get(), add<QxServerMethod>(Id(2, cOwnAcknowledge), "Acknowledge", 0).get());
        add<QxServerAcknowledgeableCondition>(Id(2, cBareAckCondition), "Leak");
        KwCmnPointer<QxServerCondition> plain = add<QxServerCondition>(Id(2, cPlainCondition), "Maintenance");
        component(plain.get(), typeAcknowledge.get());

        KwCmnPointer<QxServerCondition> trunk = add<QxServerCondition>(Id(2, cTrunk), "Alarm");
        KwCmnPointer<QxServerCondition> branch = add<QxServerCondition>(Id(2, cBranch), "Alarm");
        branch->setTrunk(trunk.get());
        component(branch.get(), add<QxServerMethod>(Id(2, cBranchMethod), "AddComment", 0).get());
    }

    // fills, when given, holds the input arguments of each call in place of its Doubles.
    static Bytes call(const OpcUa_NodeId& token, const std::vector<Call>& calls, OpcUa_UInt32 diagnostics = 0,
                      const std::vector<std::vector<Fill>>& fills = {}) {
        void* record = nullptr;
        EXPECT_EQ(OpcUa_EncodeableObject_Create(&OpcUa_CallRequest_EncodeableType, &record), OpcUa_Good);
        StackEndpointTest::FillRequestHeader(record, token);
        OpcUa_CallRequest* request = static_cast<OpcUa_CallRequest*>(record);
        request->RequestHeader.ReturnDiagnostics = diagnostics;
        request->MethodsToCall = StackEndpointTest::NewRecordArray<OpcUa_CallMethodRequest>(calls.size());
        request->NoOfMethodsToCall = static_cast<OpcUa_Int32>(calls.size());
        for (size_t i = 0; i < calls.size(); ++i) {
            OpcUa_CallMethodRequest& one = request->MethodsToCall[i];
            OpcUa_CallMethodRequest_Initialize(&one);
            calls[i].object.get(one.ObjectId);
            calls[i].method.get(one.MethodId);
            const std::vector<Fill> none;
            const std::vector<Fill>& filled = i < fills.size() ? fills[i] : none;
            const size_t inputs = filled.empty() ? calls[i].inputs.size() : filled.size();
            one.InputArguments = StackEndpointTest::NewRecordArray<OpcUa_Variant>(inputs);
            one.NoOfInputArguments = static_cast<OpcUa_Int32>(inputs);
            for (size_t k = 0; k < inputs; ++k) {
                OpcUa_Variant_Initialize(&one.InputArguments[k]);
                if (!filled.empty()) {
                    filled[k](one.InputArguments[k]);
                    continue;
                }
                one.InputArguments[k].Datatype = OpcUaType_Double;
                one.InputArguments[k].Value.Double = calls[i].inputs[k];
            }
        }
        Bytes bytes = EndpointTest::EncodeMessage(record, &OpcUa_CallRequest_EncodeableType);
        OpcUa_EncodeableObject_Delete(&OpcUa_CallRequest_EncodeableType, &record);
        return bytes;
    }

    // The records of a refused call of the unknown object, and the peer record summaries, logged so far.
    size_t refusals() {
        const std::string refusal = "Unable to find object with id: " + Id(2, cUnknown).toString();
        size_t n = 0;
        for (const CapturedRecord& r : log.records()) n += r.message == refusal ? 1 : 0;
        return n;
    }
    std::vector<std::string> summaries() {
        std::vector<std::string> found;
        for (const CapturedRecord& r : log.records())
            if (r.message.find("more like this") != std::string::npos) found.push_back(r.message);
        return found;
    }

    Answer send(const Bytes& bytes) {
        clearListener();
        EXPECT_EQ(secure.fake.request(bytes), OpcUa_Good);
        Answer answer;
        answer.ends = secure.fake.ends.size();
        if (secure.fake.bodies.empty()) return answer;
        Message message(secure.fake.bodies.back());
        if (message.type == nullptr) return answer;
        answer.typeId = message.typeId();
        answer.result = static_cast<const OpcUa_ResponseHeader*>(message.object)->ServiceResult;
        if (answer.typeId != OpcUa_CallResponse_EncodeableType.TypeId) return answer;
        const OpcUa_CallResponse* response = message.as<OpcUa_CallResponse>();
        for (OpcUa_Int32 i = 0; i < response->NoOfResults; ++i) {
            const OpcUa_CallMethodResult& r = response->Results[i];
            answer.statuses.push_back(r.StatusCode);
            answer.inputResults.emplace_back(r.InputArgumentResults, r.InputArgumentResults + r.NoOfInputArgumentResults);
            answer.inputInfos.push_back(r.NoOfInputArgumentDiagnosticInfos);
            std::vector<std::string> outputs;
            for (OpcUa_Int32 k = 0; k < r.NoOfOutputArguments; ++k) {
                const OpcUa_Variant& v = r.OutputArguments[k];
                if (v.Datatype == OpcUaType_LocalizedText && v.Value.LocalizedText != nullptr)
                    outputs.push_back(OpcUa_String_GetRawString(&v.Value.LocalizedText->Text));
                else
                    outputs.push_back(v.Datatype == OpcUaType_Double ? "double" : "other");
            }
            answer.outputs.push_back(outputs);
        }
        answer.infos = response->NoOfDiagnosticInfos;
        return answer;
    }
    static void expectFault(const Answer& answer, OpcUa_StatusCode status) {
        EXPECT_EQ(answer.ends, 1u);
        EXPECT_EQ(answer.typeId, OpcUa_ServiceFault_EncodeableType.TypeId);
        EXPECT_EQ(answer.result, status);
    }
    unsigned int errors() {
        unsigned int n = 0;
        for (const CapturedRecord& r : log.records()) n += r.level == NaltoUtil::TraceLevel::Error ? 1 : 0;
        return n;
    }

    KwCmnPointer<QxServerAddressSpaceRoot> root;
};

TEST_F(CallServices, EachCallIsCheckedAgainstTheAddressSpaceAndTheUser) {
    Token token;
    KwCmnPointer<QxServerSession> caller = session(token, true);
    const std::string object = Id(2, cObject).toString();
    const struct {
        const char* what;
        NodeIdStruct object, method;
        unsigned int userGroup;
        OpcUa_StatusCode expected;
        std::string line;        // the Info line of the refusal ("" for none)
        NodeIdStruct executed;   // the method id the executor sees
    } cases[] = {
        {"a component method", Id(2, cObject), Id(2, cMethod), 0, OpcUa_Good, "", Id(2, cMethod)},
        {"object missing", Id(2, cUnknown), Id(2, cMethod), 0, OpcUa_BadNodeIdUnknown,
         "Unable to find object with id: " + Id(2, cUnknown).toString(), Id(2, cMethod)},
        {"object a Variable", Id(2, cVariable), Id(2, cMethod), 0, OpcUa_BadMethodInvalid,
         "The objectId '" + Id(2, cVariable).toString() + "' of the method '" + Id(2, cMethod).toString() +
             "' is not an Object.",
         Id(2, cMethod)},
        {"object a Method, method missing", Id(2, cMethod), Id(2, cUnknown), 0, OpcUa_BadMethodInvalid,
         "The objectId '" + Id(2, cMethod).toString() + "' of the method '" + Id(2, cUnknown).toString() +
             "' is not an Object.",
         Id(2, cUnknown)},
        {"method missing", Id(2, cObject), Id(2, cUnknown), 0, OpcUa_BadNodeIdUnknown,
         "Unable to find an AddressSpace node with id: " + Id(2, cUnknown).toString(), Id(2, cUnknown)},
        {"method a Variable", Id(2, cObject), Id(2, cVariable), 0, OpcUa_BadMethodInvalid,
         "The node with id: " + Id(2, cVariable).toString() + " is not a Method.", Id(2, cVariable)},
        {"method of another object", Id(2, cObject), Id(2, cOtherMethod), 0, OpcUa_BadMethodInvalid,
         "Method with id " + Id(2, cOtherMethod).toString() + " does not belong to object with id " + object,
         Id(2, cOtherMethod)},
        {"Executable false", Id(2, cObject), Id(2, cNotExecutable), 0, OpcUa_BadUserAccessDenied,
         "User does not have execution permissions on the Method: " + Id(2, cNotExecutable).toString(),
         Id(2, cNotExecutable)},
        {"user group allowed", Id(2, cObject), Id(2, cGroupMethod), 0, OpcUa_Good, "", Id(2, cGroupMethod)},
        {"user group refused", Id(2, cObject), Id(2, cGroupMethod), 1, OpcUa_BadUserAccessDenied,
         "User does not have execution permissions on the Method: " + Id(2, cGroupMethod).toString(),
         Id(2, cGroupMethod)},
        {"an ObjectType's method", Id(2, cObjectType), Id(2, cTypeMethod), 0, OpcUa_Good, "", Id(2, cTypeMethod)},
        {"Acknowledge redirected to the condition's own", Id(2, cAckCondition), Id(0, cAcknowledge), 0, OpcUa_Good,
         "", Id(2, cOwnAcknowledge)},
        {"Acknowledge on a condition without its own", Id(2, cBareAckCondition), Id(0, cAcknowledge), 0,
         OpcUa_BadMethodInvalid,
         "Method with id " + Id(0, cAcknowledge).toString() + " does not belong to object with id " +
             Id(2, cBareAckCondition).toString(),
         Id(0, cAcknowledge)},
        {"Acknowledge on a plain condition: not redirected", Id(2, cPlainCondition), Id(0, cAcknowledge), 0,
         OpcUa_Good, "", Id(0, cAcknowledge)},
        {"a branch's method called on its trunk", Id(2, cTrunk), Id(2, cBranchMethod), 0, OpcUa_Good, "",
         Id(2, cBranchMethod)},
        {"a branch's method on an unrelated condition", Id(2, cPlainCondition), Id(2, cBranchMethod), 0,
         OpcUa_BadMethodInvalid,
         "Method with id " + Id(2, cBranchMethod).toString() + " does not belong to object with id " +
             Id(2, cPlainCondition).toString(),
         Id(2, cBranchMethod)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        caller->setUserGroupIndex(c.userGroup);
        log.clear();
        g_seen.clear();
        const Answer answer = send(call(token.id, {{c.object, c.method, {1.0, 2.0}}}));
        EXPECT_EQ(answer.ends, 1u);
        ASSERT_EQ(answer.typeId, OpcUa_CallResponse_EncodeableType.TypeId);
        EXPECT_EQ(answer.result, OpcUa_Good);
        ASSERT_EQ(answer.statuses.size(), 1u);
        EXPECT_EQ(answer.statuses[0], c.expected);
        // Every call reaches the executor, a refused one already carrying its status; arguments untouched.
        ASSERT_EQ(g_seen.size(), 1u);
        EXPECT_EQ(g_seen[0].status, c.expected);
        EXPECT_EQ(g_seen[0].method, c.executed) << g_seen[0].method.toString();
        EXPECT_EQ(g_seen[0].inputs, 2u);
        if (c.line.empty()) {
            EXPECT_EQ(errors(), 0u);
        } else {
            // The client's doing, answered in its result: no Error.
            EXPECT_EQ(errors(), 0u);
            EXPECT_TRUE(logged(c.line, NaltoUtil::TraceLevel::Info)) << c.line;
        }
    }
}

std::atomic<uint64_t> g_tick{0};

/* Sessions churned from one address: each opened, refused a dozen Calls,
 * closed, a thousand times over (a new port each time, as a client that
 * reconnects gets). The records are counted per address, not per session:
 * the first few of the interval are logged, then one summary names the
 * address and the number left out; another address keeps its own count. */
TEST_F(CallServices, RefusedCallsOfSessionsChurnedFromOneAddressAreLoggedAFewPerInterval) {
    g_tick = 90000;
    NaltoUtil::Timer::setTickSource([] { return g_tick.load(); });
    ASSERT_EQ(code(app->setPeerRecordLimits_API(10, 10000)), OpcUa_Good);
    const auto churn = [&](const std::string& host, unsigned int sessions, unsigned int port) {
        for (unsigned int s = 0; s < sessions; ++s) {
            Token token;
            KwCmnPointer<QxServerSession> churned = session(token, true);
            ASSERT_FALSE(churned.isNull());
            churned->setClientPeerInfo("opc.tcp://" + host + ":" + std::to_string(port + s));
            for (int i = 0; i < 12; ++i) {
                const Answer answer = send(call(token.id, {{Id(2, cUnknown), Id(2, cMethod), {}}}));
                ASSERT_EQ(answer.statuses.size(), 1u);
                ASSERT_EQ(answer.statuses[0], OpcUa_BadNodeIdUnknown) << "every call is refused as before";
            }
            ASSERT_EQ(code(endpoint->removeSession(churned->getSessionNumber())), OpcUa_Good);
            g_tick += 1;
        }
    };
    log.clear();
    const unsigned int sessions = 1000;
    churn("10.0.0.7", sessions, 20000);
    EXPECT_EQ(refusals(), 10u) << "12,000 refusals of one address within the interval";
    EXPECT_TRUE(summaries().empty());
    // A refused Call is the client's doing (an Info record): nothing of the churn is a Warning or worse.
    size_t warnings = 0;
    for (const CapturedRecord& r : log.records()) warnings += r.level >= NaltoUtil::TraceLevel::Warning ? 1 : 0;
    EXPECT_EQ(warnings, 0u) << "nothing of the churn is logged at Warning or above";

    // Another address, within the same interval: its own ten.
    churn("10.0.0.8", 2, 30000);
    EXPECT_EQ(refusals(), 20u);

    // The interval over: the first refusal of the address brings the summary of all its sessions.
    g_tick += 10000;
    log.clear();
    churn("10.0.0.7", 1, 40000);
    ASSERT_EQ(summaries().size(), 1u);
    EXPECT_EQ(summaries()[0], std::to_string(sessions * 12 - 10) +
                                  " more like this (refused method calls) from 10.0.0.7 were not logged in 10000 ms "
                                  "(PeerRecordLimits)");
    EXPECT_EQ(refusals(), 10u);
}

/* Requests that name no session (a made-up token) have no session to count
 * them: their records pass the gate of the channel's peer address. */
TEST_F(CallServices, RequestsOfNoSessionAreLoggedAFewPerIntervalOfTheirAddress) {
    g_tick = 120000;
    NaltoUtil::Timer::setTickSource([] { return g_tick.load(); });
    ASSERT_EQ(code(app->setPeerRecordLimits_API(3, 1000)), OpcUa_Good);
    secure.fake.peer = "opc.tcp://192.0.2.77:41000";
    Token madeUp;
    madeUp.opaque("not a token of this server");
    const auto failed = [this] {
        size_t n = 0;
        for (const CapturedRecord& r : log.records())
            n += r.message == "Failed to get session" && r.level == NaltoUtil::TraceLevel::Error ? 1 : 0;
        return n;
    };
    log.clear();
    for (int i = 0; i < 20; ++i) expectFault(send(call(madeUp.id, {{Id(2, cUnknown), Id(2, cMethod), {}}})),
                                             OpcUa_BadSessionIdInvalid);
    EXPECT_EQ(failed(), 3u);
    g_tick += 1000;
    log.clear();
    send(call(madeUp.id, {{Id(2, cUnknown), Id(2, cMethod), {}}}));
    EXPECT_EQ(failed(), 1u);
    ASSERT_EQ(summaries().size(), 1u);
    EXPECT_EQ(summaries()[0],
              "17 more like this (requests of invalid sessions) from 192.0.2.77 were not logged in 1000 ms "
              "(PeerRecordLimits)");
}

// The trunk path spares no right: a branch's method that may not be executed is refused on the trunk too.

/* One session's stream of refused calls: of an interval (chosen ticks), the
 * first few refusals are logged, then nothing; the first refusal after the
 * interval brings one "N more like this" record. Another session's
 * refusals have their own count: one client cannot crowd them out. */
TEST_F(CallServices, RefusedCallsOfOneSessionAreLoggedAFewPerInterval) {
    g_tick = 50000;
    NaltoUtil::Timer::setTickSource([] { return g_tick.load(); });
    ASSERT_EQ(code(app->setPeerRecordLimits_API(3, 1000)), OpcUa_Good);
    Token token, otherToken;
    KwCmnPointer<QxServerSession> caller = session(token, true);
    KwCmnPointer<QxServerSession> other = session(otherToken, true);
    log.clear();
    for (int i = 0; i < 10; ++i) {
        g_tick += 10;
        const Answer answer = send(call(token.id, {{Id(2, cUnknown), Id(2, cMethod), {}}}));
        ASSERT_EQ(answer.statuses.size(), 1u);
        EXPECT_EQ(answer.statuses[0], OpcUa_BadNodeIdUnknown) << "every call is refused as before";
    }
    EXPECT_EQ(refusals(), 3u);
    EXPECT_TRUE(summaries().empty());

    // The other session, within the same interval: its own three.
    for (int i = 0; i < 4; ++i) send(call(otherToken.id, {{Id(2, cUnknown), Id(2, cMethod), {}}}));
    EXPECT_EQ(refusals(), 6u);

    // The interval over: the summary of the seven not logged, then the refusal itself.
    g_tick += 1000;
    log.clear();
    send(call(token.id, {{Id(2, cUnknown), Id(2, cMethod), {}}}));
    ASSERT_EQ(summaries().size(), 1u);
    EXPECT_EQ(summaries()[0], "7 more like this (refused method calls) of the session " +
                                  std::to_string(caller->getSessionNumberUnlocked()) +
                                  " were not logged in 1000 ms (PeerRecordLimits)");
    EXPECT_EQ(refusals(), 1u);
    // No more were suppressed since: the next interval brings no summary.
    g_tick += 1000;
    log.clear();
    send(call(token.id, {{Id(2, cUnknown), Id(2, cMethod), {}}}));
    EXPECT_TRUE(summaries().empty());
    EXPECT_EQ(refusals(), 1u);

    // Without limits every refusal is logged.
    ASSERT_EQ(code(app->setPeerRecordLimits_API(0, 0)), OpcUa_Good);
    log.clear();
    for (int i = 0; i < 5; ++i) send(call(token.id, {{Id(2, cUnknown), Id(2, cMethod), {}}}));
    EXPECT_EQ(refusals(), 5u);
}

TEST_F(CallServices, ABranchsMethodOnItsTrunkKeepsItsRights) {
    Token token;
    session(token, true);
    method(cBranchMethod)->setExecutable_API(false);
    const Answer answer = send(call(token.id, {{Id(2, cTrunk), Id(2, cBranchMethod), {}}}));
    ASSERT_EQ(answer.statuses.size(), 1u);
    EXPECT_EQ(answer.statuses[0], OpcUa_BadUserAccessDenied);
}

// Results in request order; the refused call in the middle does not stop the others; outputs in the session's locale.
TEST_F(CallServices, ResultsInRequestOrderWithTheExecutorsOutputs) {
    Token token;
    KwCmnPointer<QxServerSession> caller = session(token, true);
    for (const auto& locale : {std::make_pair(std::string("de"), std::string("Fertig")),
                               std::make_pair(std::string("en"), std::string("Done"))}) {
        SCOPED_TRACE(locale.first);
        caller->setPreferredLocales({locale.first});
        g_seen.clear();
        const Answer answer = send(call(token.id, {{Id(2, cObject), Id(2, cMethod), {1.0}},
                                                   {Id(2, cVariable), Id(2, cMethod), {}},
                                                   {Id(2, cObjectType), Id(2, cTypeMethod), {1.0, 2.0, 3.0}}}));
        ASSERT_EQ(answer.statuses.size(), 3u);
        EXPECT_EQ(answer.statuses,
                  (std::vector<OpcUa_StatusCode>{OpcUa_Good, OpcUa_BadMethodInvalid, OpcUa_Good}));
        ASSERT_EQ(g_seen.size(), 3u);
        EXPECT_EQ(g_seen[0].inputs, 1u);
        EXPECT_EQ(g_seen[2].inputs, 3u);
        const std::vector<std::string> outputs = {locale.second, "double"};
        EXPECT_EQ(answer.outputs[0], outputs);
        EXPECT_TRUE(answer.outputs[1].empty());
        EXPECT_EQ(answer.outputs[2], outputs);
        const std::vector<OpcUa_StatusCode> inputResults = {OpcUa_Good, OpcUa_BadTypeMismatch};
        EXPECT_EQ(answer.inputResults[0], inputResults);
        EXPECT_TRUE(answer.inputResults[1].empty());
        // ReturnDiagnostics 0: no diagnostic infos at all.
        EXPECT_EQ(answer.infos, 0);
        EXPECT_EQ(answer.inputInfos, (std::vector<OpcUa_Int32>{0, 0, 0}));
    }
}

// Input argument diagnostic infos only go out when the client asked for diagnostics.
TEST_F(CallServices, InputArgumentDiagnosticInfosOnlyWhenAsked) {
    Token token;
    session(token, true);
    g_setDiagnostics = true;
    Answer answer = send(call(token.id, {{Id(2, cObject), Id(2, cMethod), {1.0, 2.0}}}, 0));
    ASSERT_EQ(answer.inputInfos.size(), 1u);
    EXPECT_EQ(answer.inputInfos[0], 0);
    EXPECT_EQ(answer.infos, 0);
    answer = send(call(token.id, {{Id(2, cObject), Id(2, cMethod), {1.0, 2.0}}}, 0x3FF));
    ASSERT_EQ(answer.inputInfos.size(), 1u);
    EXPECT_EQ(answer.inputInfos[0], 2);
}

TEST_F(CallServices, RequestLevelRefusals) {
    Token token;
    KwCmnPointer<QxServerSession> caller = session(token, true);
    // No method calls after admission.
    expectFault(send(call(token.id, {})), OpcUa_BadNothingToDo);
    // More calls than the operations limit.
    ASSERT_EQ(code(app->setMaxOperationsPerRequest_API(2)), OpcUa_Good);
    const Call one{Id(2, cObject), Id(2, cMethod), {}};
    expectFault(send(call(token.id, {one, one, one})), OpcUa_BadTooManyOperations);
    EXPECT_TRUE(g_seen.empty());
    const Answer two = send(call(token.id, {one, one}));
    EXPECT_EQ(two.statuses.size(), 2u);
    ASSERT_EQ(code(app->setMaxOperationsPerRequest_API(10000)), OpcUa_Good);
    // No executor: a fault Bad with the line naming the slot.
    s_QxServerCallbacks.m_QxSMethodCallTransactionHandleRequests = nullptr;
    log.clear();
    expectFault(send(call(token.id, {one})), OpcUa_Bad);
    EXPECT_TRUE(logged("Invalid callback handle for m_QxSMethodCallTransactionHandleRequests!",
                       NaltoUtil::TraceLevel::Error));
    // A session that is not activated is refused by the admission.
    s_QxServerCallbacks.m_QxSMethodCallTransactionHandleRequests = &RecordingExecutor;
    caller->setActivated(false);
    g_seen.clear();
    const Answer refused = send(call(token.id, {one}));
    expectFault(refused, OpcUa_BadSessionNotActivated);
    EXPECT_TRUE(g_seen.empty());
}

/* Requests of more operations than the server takes, sent over and over
 * from one address: the refusal's record passes the address's gate like the
 * other records a client causes, the first few of an interval and then one
 * summary; each request is still answered BadTooManyOperations. */
TEST_F(CallServices, RequestsOfTooManyOperationsAreLoggedAFewPerInterval) {
    g_tick = 190000;
    NaltoUtil::Timer::setTickSource([] { return g_tick.load(); });
    ASSERT_EQ(code(app->setPeerRecordLimits_API(10, 10000)), OpcUa_Good);
    ASSERT_EQ(code(app->setMaxOperationsPerRequest_API(2)), OpcUa_Good);
    Token token;
    KwCmnPointer<QxServerSession> caller = session(token, true);
    caller->setClientPeerInfo("opc.tcp://10.0.0.9:50000");
    const Call one{Id(2, cObject), Id(2, cMethod), {}};
    const std::string line = "Too many operations in one request: 3 > 2";
    const auto records = [&] {
        size_t n = 0;
        for (const CapturedRecord& r : log.records()) n += r.message == line ? 1 : 0;
        return n;
    };
    log.clear();
    for (int i = 0; i < 50; ++i) expectFault(send(call(token.id, {one, one, one})), OpcUa_BadTooManyOperations);
    EXPECT_EQ(records(), 10u) << "50 refusals of one address within the interval";
    g_tick += 10000;
    log.clear();
    expectFault(send(call(token.id, {one, one, one})), OpcUa_BadTooManyOperations);
    EXPECT_EQ(records(), 1u);
    EXPECT_TRUE(logged("40 more like this (requests of too many operations) from 10.0.0.9 were not logged in 10000 ms "
                       "(PeerRecordLimits)",
                       NaltoUtil::TraceLevel::Warning));
    ASSERT_EQ(code(app->setMaxOperationsPerRequest_API(10000)), OpcUa_Good);
}

/* A Call of one method with a large output named many times held every
 * output, as the method's executor made it, until its answer was judged.
 * MaxCallResultBytes bounds what the calls' results hold together, counted
 * as each call completes: past it the Call is a ServiceFault
 * BadResponseTooLarge with one Error record naming the setting; a call
 * refused before the executor (no results) counts nothing; 0 is no bound.
 * Two outputs of 100,000 bytes fit in 250,000 bytes, three do not. */
TEST_F(CallServices, TheResultsOneCallHoldsAreBoundedByMaxCallResultBytes) {
    Token token;
    session(token, true);
    EXPECT_EQ(app->getMaxCallResultBytes_API(), QxApplication::cDefaultMaxCallResultBytes);
    g_outputBytes = 100000;
    const std::string refusal = "Call answered BadResponseTooLarge: its results passed MaxCallResultBytes";
    const Call large{Id(2, cObject), Id(2, cMethod), {1.0}};
    const Call refused{Id(2, cVariable), Id(2, cMethod), {1.0}};
    const struct {
        const char* what;
        unsigned long long bound;
        std::vector<Call> calls;
        bool whole;
    } cases[] = {
        {"no bound", 0, {large, large, large}, true},
        {"the default", QxApplication::cDefaultMaxCallResultBytes, {large, large, large}, true},
        {"two outputs within the bound", 250000, {large, large}, true},
        {"three outputs past it", 250000, {large, large, large}, false},
        {"a large call after refused ones", 1, {refused, refused, large, refused}, false},
        {"refused calls under a small bound", 1, {refused, refused}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(code(app->setMaxCallResultBytes_API(c.bound)), OpcUa_Good);
        log.clear();
        g_seen.clear();
        const Answer answer = send(call(token.id, c.calls));
        // Every call reached the executor, whatever came of the answer.
        EXPECT_EQ(g_seen.size(), c.calls.size());
        const std::string line = refusal + " (" + std::to_string(c.bound) + " bytes)";
        size_t refusals = 0;
        for (const CapturedRecord& r : log.records()) refusals += r.message.rfind(refusal, 0) == 0 ? 1 : 0;
        if (c.whole) {
            EXPECT_EQ(answer.ends, 1u);
            ASSERT_EQ(answer.typeId, OpcUa_CallResponse_EncodeableType.TypeId);
            ASSERT_EQ(answer.statuses.size(), c.calls.size());
            for (size_t i = 0; i < c.calls.size(); ++i) {
                const bool executed = c.calls[i].object == large.object;
                EXPECT_EQ(answer.statuses[i], executed ? OpcUa_Good : OpcUa_BadMethodInvalid) << i;
                EXPECT_EQ(answer.outputs[i], executed ? std::vector<std::string>{"other"} : std::vector<std::string>{})
                    << i;
            }
            EXPECT_EQ(refusals, 0u);
        } else {
            expectFault(answer, OpcUa_BadResponseTooLarge);
            EXPECT_TRUE(logged(line, NaltoUtil::TraceLevel::Error)) << line;
            EXPECT_EQ(refusals, 1u);
        }
    }
    // The session serves on.
    ASSERT_EQ(code(app->setMaxCallResultBytes_API(QxApplication::cDefaultMaxCallResultBytes)), OpcUa_Good);
    const Answer after = send(call(token.id, {large}));
    EXPECT_EQ(after.statuses, std::vector<OpcUa_StatusCode>{OpcUa_Good});
}

// A start that answers neither good nor bad would leave the client waiting: it is answered, once.
TEST_F(CallServices, AnUncertainStartIsAnsweredAsAnInternalError) {
    Token token;
    session(token, true);
    g_startAnswer = 0x40000000u;
    s_QxServerCallbacks.m_QxSMethodCallTransactionHandleRequests = [](void*) -> unsigned int { return g_startAnswer; };
    expectFault(send(call(token.id, {{Id(2, cObject), Id(2, cMethod), {}}})), OpcUa_BadInternalError);
}

/* Texts end at their first NUL in this server: a String argument holding
 * one would reach the method cut (a file name "ok.xml" of "ok.xml\0/../x").
 * A String scalar, array or matrix with a NUL in any element arrives as
 * ByteStrings of every element's bytes in the same shape (a method that
 * declares Strings refuses the type); Strings without one stay Strings. */
TEST_F(CallServices, StringArgumentsHoldingANulArriveWholeAsByteStrings) {
    const std::string nul("ok.xml\0/../x", 12);
    // An owned copy of the bytes; "null" leaves the null String.
    const auto text = [](OpcUa_String& record, const std::string& bytes) {
        OpcUa_String_Initialize(&record);
        if (bytes == "null") return;
        EXPECT_EQ(OpcUa_String_AttachToString(const_cast<char*>(bytes.data()), static_cast<OpcUa_UInt32>(bytes.size()),
                                              static_cast<OpcUa_UInt32>(bytes.size()), OpcUa_True, OpcUa_True, &record),
                  OpcUa_Good);
    };
    const auto strings = [text](const std::vector<std::string>& texts) {
        OpcUa_String* records = StackEndpointTest::NewRecordArray<OpcUa_String>(texts.size());
        for (size_t i = 0; i < texts.size(); ++i) text(records[i], texts[i]);
        return records;
    };
    const auto scalar = [text](const std::string& bytes) -> Fill {
        return [text, bytes](OpcUa_Variant& v) {
            v.Datatype = OpcUaType_String;
            text(v.Value.String, bytes);
        };
    };
    const auto array = [strings](const std::vector<std::string>& texts) -> Fill {
        return [strings, texts](OpcUa_Variant& v) {
            v.Datatype = OpcUaType_String;
            v.ArrayType = OpcUa_VariantArrayType_Array;
            v.Value.Array.Length = static_cast<OpcUa_Int32>(texts.size());
            v.Value.Array.Value.StringArray = strings(texts);
        };
    };
    // Two rows.
    const auto matrix = [strings](const std::vector<std::string>& texts) -> Fill {
        return [strings, texts](OpcUa_Variant& v) {
            v.Datatype = OpcUaType_String;
            v.ArrayType = OpcUa_VariantArrayType_Matrix;
            v.Value.Matrix.NoOfDimensions = 2;
            v.Value.Matrix.Dimensions = StackEndpointTest::NewRecordArray<OpcUa_Int32>(2);
            v.Value.Matrix.Dimensions[0] = 2;
            v.Value.Matrix.Dimensions[1] = static_cast<OpcUa_Int32>(texts.size() / 2);
            v.Value.Matrix.Value.StringArray = strings(texts);
        };
    };
    struct Case {
        const char* what;
        Fill fill;
        std::string seen;
    };
    const Case cases[] = {
        {"a scalar with a NUL", scalar(nul), "15:" + nul},
        {"a scalar without", scalar("ok.xml"), "12"},
        {"an array with a NUL in one element", array({"a.xml", nul, "null", ""}), "15[]:a.xml|" + nul + "||"},
        {"an array without", array({"a.xml", "null", "b.xml"}), "12[]"},
        {"a matrix with a NUL", matrix({"a", "b", nul, "d"}), "15[,]:a|b|" + nul + "|d"},
        {"a matrix without", matrix({"a", "b", "c", "d"}), "12[,]"},
    };
    Token token;
    session(token, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_inputs.clear();
        const Answer answer = send(call(token.id, {{Id(2, cObject), Id(2, cMethod), {}}}, 0, {{c.fill}}));
        EXPECT_EQ(answer.statuses, std::vector<OpcUa_StatusCode>{OpcUa_Good});
        EXPECT_EQ(g_inputs, std::vector<std::string>{c.seen});
    }
}

// Large allocations of the installed allocator fail: memory runs out while a call's arguments are copied.
void* RefuseLarge(size_t size) { return size > (1u << 16) ? nullptr : std::malloc(size); }
void* ReallocateSmall(void* memory, size_t size) { return size > (1u << 16) ? nullptr : std::realloc(memory, size); }

TEST_F(CallServices, MemoryRunningOutWhileBuildingIsAServiceFault) {
    Token token;
    session(token, true);
    const std::vector<double> many(20000, 1.0);
    ASSERT_EQ(QxInitializeMemorySystem(&RefuseLarge, &ReallocateSmall, &std::free), 0u);
    const Answer answer = send(call(token.id, {{Id(2, cObject), Id(2, cMethod), {}}, {Id(2, cObject), Id(2, cMethod), many}}));
    QxInitializeMemorySystem(nullptr, nullptr, nullptr);
    expectFault(answer, OpcUa_BadOutOfMemory);
    // Nothing reached the executor, not even the call built before.
    EXPECT_TRUE(g_seen.empty());
    // With memory the same call goes through.
    const Answer again = send(call(token.id, {{Id(2, cObject), Id(2, cMethod), many}}));
    ASSERT_EQ(again.statuses.size(), 1u);
    EXPECT_EQ(again.statuses[0], OpcUa_Good);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].inputs, 20000u);
}

}  // namespace

}  // namespace call_services_test
