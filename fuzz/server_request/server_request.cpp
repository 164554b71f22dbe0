// One harness, built once per row of the server service table
// (server_request_<Service>, the row chosen by OSTRIK_FUZZ_ROW), or, without
// OSTRIK_FUZZ_ROW, once for all rows with the row chosen when it runs (the
// seed replay: --row N, and --service NAME, which fails when row N is not
// NAME's, as after a change of the table's order that the row list of
// fuzz/CMakeLists.txt did not follow): hostile
// bytes become the body of that row's request, which the stack's endpoint
// decodes and hands to the row's handler, as a request off the network
// would be. The endpoint is real; its secure listener is a fake that records
// every answer. The first input byte chooses the session: bit 0 set puts the
// token of an activated session on the listener's channel into the decoded
// request before it goes in (the request is re-encoded for that), so that
// the handlers past admission are reached too. Bit 1 set makes the
// listener's channel (and the session) a Basic256Sha256 channel that signs,
// so that the session services' secured checks are reached as well.
//
// Some rows need state that no request of their own can make, or their
// handling is never reached past the lookup of what they name: for these the
// harness makes it with well-formed requests of other services (through the
// same endpoint, as a client would) before the inputs run.
// - SetPublishingMode: the harness session holds the subscriptions 1 and 2
//   (cSubscriptionIds).
// - UnregisterNodes: the harness session has the Objects folder (i=85) and
//   the Server object (i=2253) registered; both are registered again after an
//   input that unregistered either.
// - QueryNext: with bits 0 and 2 set, a QueryFirst of the harness session
//   (objects of BaseObjectType and its subtypes, their BrowseNames, one data
//   set at a time) leaves a continuation point just before the input, and
//   that point replaces the input's ContinuationPoint. The session's points
//   go after every input.
// - CreateSession: a certificate store over an authority the harness makes
//   when it starts (a root it trusts, an intermediate, a leaf of each, and
//   both revocation lists; no key is in a seed). With bits 1 and 3 of the
//   first byte set, the decoded request's client certificate becomes a chain
//   of those certificates (bits 4 to 6 pick it: a leaf alone, the chains of
//   two and three, the chain of three in another order, the leaf the
//   intermediate revoked with its chain, a leaf without its intermediate)
//   followed by the certificate bytes of the input, so that the session's
//   validation checks every certificate of a chain a client sends.
// UnregisterNodes and QueryNext have the standard namespace-0 address space,
// SetPublishingMode a scheduler that is never started (the subscriptions'
// timers never run) and QueryNext a running worker thread, on which a query
// reads its values and answers: the harness waits for that answer and drains
// the worker after every request.
//
// Every request context is answered at most once, and exactly once whenever
// the endpoint took the request; any crash, leak or sanitizer report, or a
// second answer, is a finding.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "core/application/qxapplication.h"
#include "core/server/publishrequestqueue.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxservercontinuationpoint.h"
#include "core/server/qxserverdatatransaction.h"
#include "core/server/qxserverendpoint.h"
#include "core/server/qxserversession.h"
#include "core/stackadapter/foundationstack.h"
#include "core/types/nodeidstruct.h"
#include "core/types/structhelpers.h"
#include "core/types/useridentitytokenstruct.h"
#include "core/types/usertokenpolicystruct.h"
#include "fuzz/fuzz_certificates.h"
#include "fuzz/fuzz_messages.h"
#include "opcua_binarydecoder.h"
#include "opcua_binaryencoder.h"
#include "opcua_endpoint.h"
#include "opcua_endpoint_internal.h"
#include "opcua_memory.h"
#include "opcua_memorystream.h"
#include "opcua_messagecontext.h"
#include "opcua_p_pkifactory.h"
#include "opcua_proxystub.h"
#include "opcua_types.h"
#include "qx_memory.h"
#include "qx_scheduler.h"
#include "nalto_workitem.h"
#include "qx_workitemprocessor.h"
#include "qx_statics.h"
#include "tests/utils/stackless_endpoint.h"
#include "tests/utils/test_service_application.h"

namespace {

#ifdef OSTRIK_FUZZ_ROW
const int g_row = OSTRIK_FUZZ_ROW;
#else
// Set by LLVMFuzzerInitialize, before the first input starts the server.
int g_row = -1;
const char* g_service = nullptr;
#endif

// ---------------------------------------------------------------- the fake secure listener

struct Recorder {
    OpcUa_Listener listener;
    OpcUa_Listener_PfnOnNotify* notify = nullptr;
    OpcUa_Void* notifyData = nullptr;
    // The answers come on the worker thread too (a query's reads run there): both under the mutex.
    std::mutex mutex;
    std::condition_variable answered;
    int answers = 0;
    // The last answer as the endpoint encoded it (type id and body).
    std::vector<uint8_t> last;
};
Recorder g_recorder;
const OpcUa_UInt32 cChannel = 7;
const char* g_policy = "http://opcfoundation.org/UA/SecurityPolicy#None";
OpcUa_UInt32 g_modes = 1;

OpcUa_StatusCode ListenerCreate(OpcUa_Listener*, OpcUa_Decoder*, OpcUa_Encoder*, OpcUa_StringTable*,
                                OpcUa_EncodeableTypeTable*, OpcUa_ByteString*, OpcUa_Key*, OpcUa_Void*, OpcUa_UInt32,
                                OpcUa_Endpoint_SecurityPolicyConfiguration*, OpcUa_SecureListener_PfnSecureChannelCallback*,
                                OpcUa_Void*, OpcUa_Listener** out) {
    OpcUa_Listener& l = g_recorder.listener;
    memset(&l, 0, sizeof(l));
    l.Open = [](OpcUa_Listener*, OpcUa_String*, OpcUa_Boolean, OpcUa_Listener_PfnOnNotify* callback,
                OpcUa_Void* data) -> OpcUa_StatusCode {
        g_recorder.notify = callback;
        g_recorder.notifyData = data;
        return OpcUa_Good;
    };
    l.Close = [](OpcUa_Listener*) -> OpcUa_StatusCode { return OpcUa_Good; };
    l.BeginSendResponse = [](OpcUa_Listener*, OpcUa_Handle, OpcUa_InputStream**,
                             OpcUa_OutputStream** out) -> OpcUa_StatusCode {
        return OpcUa_MemoryStream_CreateWriteable(256, 1 << 20, out);
    };
    l.EndSendResponse = [](OpcUa_Listener*, OpcUa_StatusCode, OpcUa_OutputStream** out) -> OpcUa_StatusCode {
        std::vector<uint8_t> answer;
        OpcUa_Byte* data = nullptr;
        OpcUa_UInt32 length = 0, position = 0;
        if (out != nullptr && *out != nullptr && OpcUa_IsGood(OpcUa_Stream_GetPosition(*out, &position)) &&
            OpcUa_IsGood(OpcUa_Stream_Close(*out)) &&
            OpcUa_IsGood(OpcUa_MemoryStream_GetBuffer(*out, &data, &length)) && position <= length)
            answer.assign(data, data + position);
        OpcUa_Stream_Delete(out);
        std::lock_guard<std::mutex> guard(g_recorder.mutex);
        ++g_recorder.answers;
        g_recorder.last.swap(answer);
        g_recorder.answered.notify_all();
        return OpcUa_Good;
    };
    l.AbortSendResponse = [](OpcUa_Listener*, OpcUa_StatusCode, OpcUa_String*,
                             OpcUa_OutputStream** out) -> OpcUa_StatusCode {
        OpcUa_Stream_Delete(out);
        std::lock_guard<std::mutex> guard(g_recorder.mutex);
        ++g_recorder.answers;
        g_recorder.last.clear();
        g_recorder.answered.notify_all();
        return OpcUa_Good;
    };
    l.Delete = [](OpcUa_Listener** listener) { *listener = nullptr; };
    *out = &l;
    return OpcUa_Good;
}

OpcUa_StatusCode ListenerChannelId(OpcUa_Listener*, OpcUa_InputStream*, OpcUa_UInt32* id) {
    *id = cChannel;
    return OpcUa_Good;
}

OpcUa_StatusCode ListenerPolicy(OpcUa_Listener*, OpcUa_UInt32, OpcUa_Endpoint_SecurityPolicyConfiguration* c) {
    OpcUa_String_AttachReadOnly(&c->sSecurityPolicyUri, g_policy);
    c->uMessageSecurityModes = g_modes;
    c->pbsClientCertificate = nullptr;
    return OpcUa_Good;
}

OpcUa_StatusCode ListenerPeer(OpcUa_Listener*, OpcUa_UInt32, OpcUa_String* peer) {
    return OpcUa_String_AttachCopy(peer, "127.0.0.1:4711");
}
// An activated session's channel is noted with the listener; the harness's channel just takes it.
OpcUa_StatusCode ListenerSessionActive(OpcUa_Listener*, OpcUa_UInt32, OpcUa_Boolean) { return OpcUa_Good; }
// Nothing waits to be sent: the harness answers every request at once.
OpcUa_StatusCode ListenerQueuedBytes(OpcUa_Listener*, OpcUa_UInt32, OpcUa_UInt64* bytes) {
    if (bytes != nullptr) *bytes = 0;
    return OpcUa_Good;
}

// The one channel's remembered place of its session: the inputs' requests
// find their session through it as a real channel's do (it is never trusted).
OpcUa_UInt32* ListenerRequestHint(OpcUa_Listener*, OpcUa_OutputStream*) {
    static OpcUa_UInt32 hint = 0;
    return &hint;
}

// ---------------------------------------------------------------- the server under test

struct Server {
    KwCmnPointer<QxApplication> application;
    KwCmnPointer<StacklessEndpoint> endpoint;
    KwCmnPointer<QxServerSession> session;
    OpcUa_Endpoint* handle = nullptr;
    OpcUa_NodeId token;
    OpcUa_EncodeableType* requestType = nullptr;
    // What PrepareRow made for the row, which Stop takes down again.
    bool addressSpace = false;
    bool scheduler = false;
    bool ownTransactionSync = false;
    bool worker = false;
    // CreateSession's certificate store and the chains made for it.
    std::string pkiFolder;
    std::vector<std::vector<uint8_t>> chains;
};

class StartedApplication : public QxApplication {
public:
    using QxApplication::setStarted;
};

Server* g_server = nullptr;

// The subscriptions that the SetPublishingMode seeds name (the harness sets the endpoint's id counter).
const OpcUa_UInt32 cSubscriptionIds[] = {1, 2};

// At exit, before the statics go: the library ends as an application would end it.
void Stop() {
    Server* server = g_server;
    g_server = nullptr;
    if (server->scheduler) {
        for (OpcUa_UInt32 id : cSubscriptionIds) {
            KwCmnPointer<QxServerSubscription> subscription = server->session->getSubscription(id);
            if (!subscription.isNull())
                SubscriptionDeleteWorkItem::deleteInternally(server->session.get(), subscription.get());
        }
    }
    if (server->addressSpace) {
        std::vector<KwCmnPointer<QxServerContinuationPoint>> points;
        server->session->removeAllContinuationPoints(points);
    }
    // The session and the endpoint hold each other while it is bound.
    server->endpoint->removeSession(server->session->getSessionNumber());
    server->session->setEndpoint(nullptr);
    FoundationStack::stackCloseEndpoint(server->handle);
    server->endpoint->close();
    FoundationStack::stackDeleteEndpoint(&server->handle);
    FoundationStack::instance()->terminatePKI();
    TestServiceApplication::uninstall();
    if (server->worker) ServerWorkItemProcessor::destroy();
    if (server->scheduler) Scheduler::destroy();
    if (server->addressSpace) QxServerAddressSpaceRoot::destroy();
    if (server->ownTransactionSync) {
        delete QxServerDataTransaction::m_TransactionSync;
        QxServerDataTransaction::m_TransactionSync = nullptr;
    }
    if (!server->pkiFolder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(server->pkiFolder, ignored);
    }
    OpcUa_NodeId_Clear(&server->token);
    server->session = nullptr;
    server->endpoint = nullptr;
    server->application = nullptr;
    QxApplication::m_instance = nullptr;
    delete server;
    Statics::uninit();
}

Server* Start() {
    if (QxStatusIsBad(Statics::init())) abort();
    Server* server = new Server();
    KwCmnPointer<StartedApplication> application(new StartedApplication());
    application->setStarted(true);
    QxApplication::m_instance = application.get();
    server->application = application.get();
    TestServiceApplication::install();
    FoundationStack::setServerResponseSink(nullptr);
    // Every slot filled: one left out would be a null call the first time the server makes it.
    static_assert(sizeof(OpcUa_Endpoint_SecureListenerCalls) == 7 * sizeof(void*),
                  "the harness fills each of the secure listener's calls");
    OpcUa_Endpoint_g_SecureListenerCalls = {ListenerCreate, ListenerChannelId, ListenerPolicy, ListenerPeer,
                                            ListenerSessionActive, ListenerQueuedBytes, ListenerRequestHint};
    if (QxStatusIsBad(FoundationStack::stackCreateEndpoint(&server->handle))) abort();
    server->endpoint = new StacklessEndpoint();
    server->endpoint->setUrl_API("opc.tcp://127.0.0.1:4840/fuzz");
    server->endpoint->setEndpointHandle(server->handle);
    // The user token policies that ActivateSession seeds name.
    const struct {
        const char* id;
        int type;
        const char* policy;
    } userPolicies[] = {{"anon", UserIdentityTokenStruct::Anonymous, nullptr},
                        {"pw", UserIdentityTokenStruct::UserName, nullptr},
                        {"pw128", UserIdentityTokenStruct::UserName,
                         "http://opcfoundation.org/UA/SecurityPolicy#Basic128Rsa15"}};
    for (const auto& entry : userPolicies) {
        UserTokenPolicyStruct policy;
        policy.setPolicyId(entry.id);
        policy.m_tokenType = entry.type;
        if (entry.policy != nullptr) policy.setSecurityPolicyUri(entry.policy);
        if (QxStatusIsBad(server->endpoint->addUserTokenPolicy_API(&policy))) abort();
    }
    // The harness opens the stack endpoint itself, over its fake listener.
    if (QxStatusIsBad(server->endpoint->openWithoutStack())) abort();
    if (QxStatusIsBad(FoundationStack::stackOpenEndpoint(server->handle, "opc.tcp://127.0.0.1:4840/fuzz", false,
                                                         nullptr, nullptr, 0, nullptr)))
        abort();

    OpcUa_NodeId_Initialize(&server->token);
    server->session = TestServiceApplication::registerSession(server->endpoint.get(), server->token).get();
    if (server->session.isNull()) abort();
    server->session->setSecureChannelId(cChannel);
    server->session->setActivated(true);
    server->session->setEndpoint(server->endpoint.get());

    const std::vector<OpcUa_ServiceType*>& table = FoundationStack::instance()->getServiceTable();
#ifndef OSTRIK_FUZZ_ROW
    // The table ends in a null row.
    if (g_row < 0 || static_cast<size_t>(g_row) + 1 >= table.size()) {
        fprintf(stderr, "server_request: no row %d in the service table\n", g_row);
        abort();
    }
#endif
    const OpcUa_ServiceType* row = table.at(g_row);
    for (OpcUa_EncodeableType** known = OpcUa_KnownEncodeableTypes; known != nullptr && *known != nullptr; ++known)
        if ((*known)->TypeId == row->RequestTypeId) server->requestType = *known;
    if (server->requestType == nullptr) abort();
#ifndef OSTRIK_FUZZ_ROW
    if (g_service != nullptr && std::string(server->requestType->TypeName) != std::string(g_service) + "Request") {
        fprintf(stderr, "server_request: row %d takes %s, not %sRequest\n", g_row, server->requestType->TypeName,
                g_service);
        abort();
    }
#endif
    g_server = server;
    atexit(Stop);
    return server;
}

using FuzzMessages::Decode;
using FuzzMessages::Encode;

void SetToken(const Server& server, OpcUa_RequestHeader& header) {
    OpcUa_NodeId_Clear(&header.AuthenticationToken);
    NodeIdStruct token;
    token.set(server.token);
    token.get(header.AuthenticationToken);
}

/* The body decoded and encoded again as a whole message with the session's
 * token, edit (when given) applied to the decoded request first; empty when
 * it does not decode. */
std::vector<uint8_t> WithToken(const Server& server, const uint8_t* body, size_t size,
                               const std::function<void(void*)>& edit) {
    std::vector<uint8_t> out;
    void* record = Decode(body, size, server.requestType);
    if (record == nullptr) return out;
    SetToken(server, *static_cast<OpcUa_RequestHeader*>(record));
    if (edit) edit(record);
    out = Encode(record, server.requestType);
    OpcUa_EncodeableObject_Delete(server.requestType, &record);
    return out;
}

/* An item that tells whether the worker had nothing else queued when it ran.
 * It tells so when the worker deletes it, not when it runs: an input whose
 * allocations are not all freed when it ends makes libFuzzer scan the whole
 * heap for leaks, which cost more than the rest of the input. */
class DrainMarker : public NaltoUtil::WorkItem {
public:
    DrainMarker(std::promise<bool>& done, WorkItemProcessor& worker) : m_done(done), m_worker(worker) {}
    ~DrainMarker() override { m_done.set_value(m_idle); }
    void execute() override { m_idle = m_worker.getNumWorkItems() == 0; }

private:
    std::promise<bool>& m_done;
    WorkItemProcessor& m_worker;
    bool m_idle = false;
};

/* Waits until the worker has run everything it was given, and what those
 * items gave it in turn: a marker is queued behind them until one runs with
 * nothing queued after it. Stopping and restarting the worker after every
 * request did the same at the cost of a thread and a join each, most of an
 * input's time. */
void DrainWorker() {
    ServerWorkItemProcessor* worker = ServerWorkItemProcessor::instance();
    if (worker == nullptr) abort();
    for (int round = 0;; ++round) {
        std::promise<bool> done;
        std::future<bool> idle = done.get_future();
        if (QxStatusIsBad(worker->addWorkItem(new DrainMarker(done, *worker)))) abort();
        if (idle.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            fprintf(stderr, "server_request: the worker did not run its queue in 20 s\n");
            abort();
        }
        if (idle.get()) return;
        if (round > 100000) {
            fprintf(stderr, "server_request: the worker's queue never empties\n");
            abort();
        }
    }
}

// The message handed to the endpoint as the listener would hand a request; the endpoint's verdict.
OpcUa_StatusCode Send(std::vector<uint8_t>& message) {
    OpcUa_InputStream* stream = nullptr;
    if (OpcUa_IsBad(OpcUa_MemoryStream_CreateReadable(message.data(), static_cast<OpcUa_UInt32>(message.size()), &stream)))
        return OpcUa_BadOutOfMemory;
    {
        std::lock_guard<std::mutex> guard(g_recorder.mutex);
        g_recorder.answers = 0;
        g_recorder.last.clear();
    }
    int connection = 0;
    const OpcUa_StatusCode dispatched = g_recorder.notify(&g_recorder.listener, g_recorder.notifyData,
                                                          OpcUa_ListenerEvent_Request, &connection, &stream, OpcUa_Good);
    OpcUa_Stream_Delete(&stream);
    if (g_server != nullptr && g_server->worker) {
        /* A request the worker finishes is answered there: its answer is
         * waited for (a request never answered is a finding, seen well before
         * libFuzzer's time-out of 25 s), then the worker is drained, so that
         * nothing of this request runs on while the next one comes or the
         * harness resets the session, and a late second answer is still
         * counted here. */
        if (OpcUa_IsGood(dispatched)) {
            std::unique_lock<std::mutex> guard(g_recorder.mutex);
            if (!g_recorder.answered.wait_for(guard, std::chrono::seconds(20), [] { return g_recorder.answers > 0; })) {
                fprintf(stderr, "server_request: a request the endpoint took was not answered in 20 s\n");
                abort();
            }
        }
        DrainWorker();
    }
    std::lock_guard<std::mutex> guard(g_recorder.mutex);
    if (g_recorder.answers > 1) abort();
    if (OpcUa_IsGood(dispatched) && g_recorder.answers != 1) abort();
    return dispatched;
}

// A request the harness makes for a row's state: record of type, with the harness session's token.
template <class Request>
void SendPrepared(const Server& server, Request& request, OpcUa_EncodeableType& type) {
    SetToken(server, request.RequestHeader);
    request.RequestHeader.TimeoutHint = 10000;
    std::vector<uint8_t> message = Encode(&request, &type);
    if (message.empty() || OpcUa_IsBad(Send(message))) abort();
}

// The last answer decoded as a record of type; null when it is of another type or does not decode.
void* LastAnswer(OpcUa_EncodeableType& type) {
    std::vector<uint8_t> last;
    {
        std::lock_guard<std::mutex> guard(g_recorder.mutex);
        last = g_recorder.last;
    }
    const OpcUa_UInt32 id = type.BinaryEncodingTypeId;
    if (last.size() < 4 || last[0] != 0x01 || last[1] != 0x00 || last[2] != static_cast<uint8_t>(id & 0xFF) ||
        last[3] != static_cast<uint8_t>(id >> 8))
        return nullptr;
    return Decode(last.data() + 4, last.size() - 4, &type);
}

// The ServiceResult of the last answer (after its type id, time stamp and request handle); 0 when it is shorter.
OpcUa_UInt32 LastServiceResult() {
    std::lock_guard<std::mutex> guard(g_recorder.mutex);
    const std::vector<uint8_t>& last = g_recorder.last;
    if (last.size() < 20) return 0;
    return static_cast<OpcUa_UInt32>(last[16]) | (static_cast<OpcUa_UInt32>(last[17]) << 8) |
           (static_cast<OpcUa_UInt32>(last[18]) << 16) | (static_cast<OpcUa_UInt32>(last[19]) << 24);
}

bool IsRow(const Server& server, const OpcUa_EncodeableType& type) { return server.requestType->TypeId == type.TypeId; }

// ---------------------------------------------------------------- the rows' state

// The nodes that the UnregisterNodes seeds name: Objects and Server.
const OpcUa_UInt32 cRegisteredNodes[] = {85, 2253};

void MakeSubscriptions(Server& server) {
    // The endpoint draws its first subscription id at random; the seeds need the same ids every run.
    server.endpoint->setIdCounters(server.endpoint->getNextSessionIdSeed(), cSubscriptionIds[0] - 1);
    for (OpcUa_UInt32 expected : cSubscriptionIds) {
        OpcUa_CreateSubscriptionRequest request;
        OpcUa_CreateSubscriptionRequest_Initialize(&request);
        // Slow and long-lived: no timer of theirs should take them away during a run.
        request.RequestedPublishingInterval = 60000;
        request.RequestedLifetimeCount = 100000;
        request.RequestedMaxKeepAliveCount = 1000;
        request.PublishingEnabled = OpcUa_True;
        SendPrepared(server, request, OpcUa_CreateSubscriptionRequest_EncodeableType);
        OpcUa_CreateSubscriptionRequest_Clear(&request);
        if (server.session->getSubscription(expected).isNull()) {
            fprintf(stderr, "server_request: the harness session holds no subscription %u (CreateSubscription: 0x%08X)\n",
                    expected, LastServiceResult());
            abort();
        }
    }
}

// Registers the nodes of cRegisteredNodes with the harness session, once each.
void RegisterNodes(Server& server) {
    const size_t count = sizeof(cRegisteredNodes) / sizeof(cRegisteredNodes[0]);
    // Each is registered at most once, so fewer registrations than nodes means one went.
    if (server.session->getRegistrationCount() >= count) return;
    std::vector<NodeIdStruct> ids(count);
    for (size_t i = 0; i < count; ++i) {
        OpcUa_NodeId id;
        OpcUa_NodeId_Initialize(&id);
        id.Identifier.Numeric = cRegisteredNodes[i];
        ids[i].set(id);
    }
    server.session->unregisterNodes(static_cast<unsigned int>(count), ids.data());
    NodeIdStruct* registered = nullptr;
    server.session->registerNodes(static_cast<unsigned int>(count), ids.data(), registered);
    if (registered != nullptr) {
        for (size_t i = 0; i < count; ++i) registered[i].clear();
        QxFreeMemory(registered);
    }
    if (server.session->getRegistrationCount() != count) {
        fprintf(stderr, "server_request: the harness session did not register its nodes\n");
        abort();
    }
}

/* A QueryFirst of the harness session that stops after one data set (the
 * address space holds many objects): its continuation point, in the form a
 * client sends it back; empty when the query left none. */
std::vector<uint8_t> MakeQueryPoint(Server& server) {
    OpcUa_QueryFirstRequest request;
    OpcUa_QueryFirstRequest_Initialize(&request);
    OpcUa_NodeTypeDescription type;
    OpcUa_NodeTypeDescription_Initialize(&type);
    type.TypeDefinitionNode.NodeId.Identifier.Numeric = 58;  // BaseObjectType
    type.IncludeSubTypes = OpcUa_True;
    OpcUa_QueryDataDescription data;
    OpcUa_QueryDataDescription_Initialize(&data);
    data.AttributeId = 3;  // BrowseName
    type.NoOfDataToReturn = 1;
    type.DataToReturn = &data;
    request.NoOfNodeTypes = 1;
    request.NodeTypes = &type;
    request.MaxDataSetsToReturn = 1;
    SendPrepared(server, request, OpcUa_QueryFirstRequest_EncodeableType);
    // The parts on the stack are not the record's to free.
    request.NoOfNodeTypes = 0;
    request.NodeTypes = nullptr;
    OpcUa_QueryFirstRequest_Clear(&request);
    std::vector<uint8_t> point;
    void* answer = LastAnswer(OpcUa_QueryFirstResponse_EncodeableType);
    if (answer != nullptr) {
        const OpcUa_ByteString& bytes = static_cast<OpcUa_QueryFirstResponse*>(answer)->ContinuationPoint;
        if (bytes.Length > 0) point.assign(bytes.Data, bytes.Data + bytes.Length);
        OpcUa_EncodeableObject_Delete(&OpcUa_QueryFirstResponse_EncodeableType, &answer);
    }
    return point;
}

/* The standard namespace-0 address space, which the harness has only for
 * the rows that need nodes: the UnregisterNodes seeds name registered ones
 * and the QueryFirst that makes a point walks it. */
void MakeAddressSpace(Server& server) {
    if (QxServerDataTransaction::m_TransactionSync == nullptr) {
        QxServerDataTransaction::m_TransactionSync = new NaltoUtil::Sync();
        server.ownTransactionSync = true;
    }
    if (QxStatusIsBad(StructHelpers::CopyString(server.application->getDescriptionHandle_API()->m_applicationUri,
                                                "urn:ostrik:fuzz:server_request")))
        abort();
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
    if (root.isNull() || QxStatusIsBad(root->initialize(true))) {
        fprintf(stderr, "server_request: no standard address space\n");
        abort();
    }
    server.addressSpace = true;
}

/* The authority of the CreateSession row: its store (trust list: the root;
 * revocation lists of both authorities, the intermediate's revoking one
 * leaf; no issuer list, so the intermediate comes only from the client's
 * chain) becomes the stack's, and the chains the inputs pick are kept. */
void MakeAuthority(Server& server) {
    using namespace FuzzCertificates;
    EVP_PKEY* rootKey = newKey();
    EVP_PKEY* intermediateKey = newKey();
    EVP_PKEY* leafKey = newKey();
    X509* root = makeCertificate("Fuzz Root", rootKey, nullptr, nullptr, 1, true);
    X509* intermediate = makeCertificate("Fuzz Intermediate", intermediateKey, root, rootKey, 2, true);
    X509* leafOfRoot = makeCertificate("Fuzz Leaf Of Root", leafKey, root, rootKey, 3, false);
    X509* leaf = makeCertificate("Fuzz Leaf Of Intermediate", leafKey, intermediate, intermediateKey, 4, false);
    X509* revoked = makeCertificate("Fuzz Revoked Leaf", leafKey, intermediate, intermediateKey, 5, false);
    const Bytes r = derOf(root), i = derOf(intermediate), l2 = derOf(leafOfRoot), l3 = derOf(leaf), rv = derOf(revoked);
    auto join = [](std::initializer_list<const Bytes*> parts) {
        Bytes out;
        for (const Bytes* part : parts) out.insert(out.end(), part->begin(), part->end());
        return out;
    };
    server.chains = {join({&l3}),      join({&l2, &r}),      join({&l3, &i, &r}), join({&l3, &r, &i}),
                     join({&rv, &i}), join({&l3, &i}),       join({&l2}),         join({&i, &l3})};
    server.pkiFolder = makeStoreFolder("server_request_pki");
    writeFile(server.pkiFolder + "/trust/root.der", r);
    writeFile(server.pkiFolder + "/crl/root.crl", makeCrl(root, rootKey, {99}));
    writeFile(server.pkiFolder + "/crl/intermediate.crl", makeCrl(intermediate, intermediateKey, {5}));
    for (X509* c : {root, intermediate, leafOfRoot, leaf, revoked}) X509_free(c);
    for (EVP_PKEY* k : {rootKey, intermediateKey, leafKey}) EVP_PKEY_free(k);
    if (QxStatusIsBad(FoundationStack::instance()->initializePKI(
            server.pkiFolder + "/trust", server.pkiFolder + "/issuer", server.pkiFolder + "/crl",
            OpcUa_P_PKI_Type_OpenSSL, OpcUa_P_PKI_Flag_CrlCheckAll, false, "")))
        abort();
}

void PrepareRow(Server& server) {
    if (IsRow(server, OpcUa_CreateSessionRequest_EncodeableType)) MakeAuthority(server);
    if (IsRow(server, OpcUa_SetPublishingModeRequest_EncodeableType)) {
        // Holds the publishing timers; never started, so none of them runs during a run.
        if (Scheduler::instance(true) == nullptr) abort();
        server.scheduler = true;
    }
    if (IsRow(server, OpcUa_UnregisterNodesRequest_EncodeableType) || IsRow(server, OpcUa_QueryNextRequest_EncodeableType))
        MakeAddressSpace(server);
    if (IsRow(server, OpcUa_QueryNextRequest_EncodeableType)) {
        // A query reads the values of its data sets on the worker thread and answers from there.
        if (QxStatusIsBad(ServerWorkItemProcessor::instance()->start())) abort();
        server.worker = true;
        /* A request examines at most this many nodes of the walk: every step
         * of a query is the same for ten nodes as for the default hundred,
         * and the walk goes on from the point just the same, at a tenth of
         * the cost of an input. */
        if (QxStatusIsBad(server.application->setMaxNodesToAnalyzePerQueryRequest_API(10))) abort();
    }
    if (IsRow(server, OpcUa_SetPublishingModeRequest_EncodeableType)) MakeSubscriptions(server);
    if (IsRow(server, OpcUa_UnregisterNodesRequest_EncodeableType)) RegisterNodes(server);
    if (IsRow(server, OpcUa_QueryNextRequest_EncodeableType)) {
        // Checked once: the inputs that ask for a point would otherwise get none unseen.
        if (MakeQueryPoint(server).empty()) {
            fprintf(stderr, "server_request: a QueryFirst of the harness left no continuation point (0x%08X)\n",
                    LastServiceResult());
            abort();
        }
        std::vector<KwCmnPointer<QxServerContinuationPoint>> points;
        server.session->removeAllContinuationPoints(points);
    }
}

Server* StartAndPrepare() {
    Server* server = Start();
    PrepareRow(*server);
    return server;
}

}  // namespace

#ifndef OSTRIK_FUZZ_ROW
// Takes --row N and --service NAME out of the arguments; the rest are the replay's.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    char** args = *argv;
    int kept = 1;
    for (int i = 1; i < *argc; ++i) {
        const bool valued = i + 1 < *argc;
        if (strcmp(args[i], "--row") == 0 && valued) {
            char* end = nullptr;
            const long row = strtol(args[++i], &end, 10);
            if (end == args[i] || *end != '\0' || row < 0 || row > 1000) {
                fprintf(stderr, "server_request: --row %s is no row number\n", args[i]);
                exit(2);
            }
            g_row = static_cast<int>(row);
        } else if (strcmp(args[i], "--service") == 0 && valued) {
            g_service = args[++i];
        } else {
            args[kept++] = args[i];
        }
    }
    if (g_row < 0) {
        fprintf(stderr, "server_request: --row N chooses the row of the service table\n");
        exit(2);
    }
    *argc = kept;
    args[kept] = nullptr;
    return 0;
}
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Server* server = StartAndPrepare();
    if (size < 1) return 0;
    const bool withSession = (data[0] & 1) != 0;
    const bool secured = (data[0] & 2) != 0;
    const bool queryPoint = (data[0] & 4) != 0 && IsRow(*server, OpcUa_QueryNextRequest_EncodeableType);
    g_policy = secured ? "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256"
                       : "http://opcfoundation.org/UA/SecurityPolicy#None";
    g_modes = secured ? 2 : 1;
    server->session->setSecurityPolicy(g_policy);
    server->session->setMessageSecurityMode(g_modes);
    std::vector<uint8_t> message;
    const bool chain = secured && (data[0] & 8) != 0 && IsRow(*server, OpcUa_CreateSessionRequest_EncodeableType);
    if (chain) {
        const std::vector<uint8_t>& made = server->chains[(data[0] >> 4) & 7];
        message = WithToken(*server, data + 1, size - 1, [&made](void* record) {
            OpcUa_ByteString& bytes = static_cast<OpcUa_CreateSessionRequest*>(record)->ClientCertificate;
            std::vector<uint8_t> joined = made;
            if (bytes.Length > 0) joined.insert(joined.end(), bytes.Data, bytes.Data + bytes.Length);
            OpcUa_ByteString_Clear(&bytes);
            bytes.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(joined.size())));
            if (bytes.Data == nullptr) return;
            memcpy(bytes.Data, joined.data(), joined.size());
            bytes.Length = static_cast<OpcUa_Int32>(joined.size());
        });
    } else if (withSession) {
        std::vector<uint8_t> point;
        if (queryPoint) point = MakeQueryPoint(*server);
        message = WithToken(*server, data + 1, size - 1, [&point](void* record) {
            if (point.empty()) return;
            OpcUa_ByteString& bytes = static_cast<OpcUa_QueryNextRequest*>(record)->ContinuationPoint;
            OpcUa_ByteString_Clear(&bytes);
            bytes.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(point.size())));
            if (bytes.Data == nullptr) return;
            memcpy(bytes.Data, point.data(), point.size());
            bytes.Length = static_cast<OpcUa_Int32>(point.size());
        });
    }
    if (message.empty()) {
        // The row's binary encoding id in its four-byte form, then the body as it came.
        const OpcUa_UInt32 id = server->requestType->BinaryEncodingTypeId;
        message = {0x01, 0x00, static_cast<uint8_t>(id & 0xFF), static_cast<uint8_t>(id >> 8)};
        message.insert(message.end(), data + 1, data + size);
    }
    Send(message);
    if (chain) {
        // A chain with a revoked member, or without the intermediate that links the leaf to the
        // trusted root, never gets a session, whatever else the request holds.
        const unsigned int pick = (data[0] >> 4) & 7;
        const OpcUa_UInt32 result = LastServiceResult();
        bool answered = false;
        {
            std::lock_guard<std::mutex> guard(g_recorder.mutex);
            answered = g_recorder.last.size() >= 20;
        }
        // A request the endpoint did not take has no answer to look at.
        if (answered && (pick == 0 || pick == 4) && !OpcUa_IsBad(result)) {
            fprintf(stderr, "server_request: CreateSession took a chain the store refuses (chain %u)\n", pick);
            abort();
        }
    }
    // Whatever the request did to the session, the next input meets an activated one again.
    server->session->setActivated(true);
    server->session->setScheduledForRemoval(false);
    server->session->setSecureChannelId(cChannel);
    // Sessions that CreateSession made go again, and a closed harness session comes back.
    unsigned int count = 0;
    void** sessions = nullptr;
    if (!QxStatusIsBad(server->endpoint->getSessions_API(&count, &sessions))) {
        for (unsigned int i = 0; i < count; ++i) {
            QxServerSession* made = static_cast<QxServerSession*>(sessions[i]);
            if (made != server->session.get()) server->endpoint->removeSession(made->getSessionNumber());
            made->release();
        }
        QxFreeMemory(sessions);
    }
    if (server->endpoint->getSession(server->token).isNull()) {
        server->session->setEndpoint(server->endpoint.get());
        if (QxStatusIsBad(server->endpoint->addSession(server->session.get()))) abort();
    }
    if (IsRow(*server, OpcUa_UnregisterNodesRequest_EncodeableType)) RegisterNodes(*server);
    if (IsRow(*server, OpcUa_QueryNextRequest_EncodeableType)) {
        // The points of this input and the one before go, so that none is left to the next by chance.
        std::vector<KwCmnPointer<QxServerContinuationPoint>> points;
        server->session->removeAllContinuationPoints(points);
    }
    /* What the endpoint and the recorder keep for the next request goes too:
     * how much they keep depends on the input (a request's arrays become the
     * next one's spare blocks), and an input that ends with more allocated
     * than it began makes libFuzzer run it again and scan the whole heap for
     * leaks, most of an input's time. */
    OpcUa_Endpoint_FreeKeptRecords(server->handle);
    {
        std::lock_guard<std::mutex> guard(g_recorder.mutex);
        std::vector<uint8_t>().swap(g_recorder.last);
    }
    return 0;
}
