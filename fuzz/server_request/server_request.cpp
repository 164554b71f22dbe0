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
// Every request context is answered at most once, and exactly once whenever
// the endpoint took the request; any crash, leak or sanitizer report, or a
// second answer, is a finding.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/application/qxapplication.h"
#include "core/server/qxserverendpoint.h"
#include "core/server/qxserversession.h"
#include "core/stackadapter/foundationstack.h"
#include "core/types/nodeidstruct.h"
#include "core/types/useridentitytokenstruct.h"
#include "core/types/usertokenpolicystruct.h"
#include "opcua_binarydecoder.h"
#include "opcua_binaryencoder.h"
#include "opcua_endpoint.h"
#include "opcua_endpoint_internal.h"
#include "opcua_memory.h"
#include "opcua_memorystream.h"
#include "opcua_messagecontext.h"
#include "opcua_proxystub.h"
#include "opcua_types.h"
#include "qx_memory.h"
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
    int answers = 0;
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
        ++g_recorder.answers;
        OpcUa_Stream_Delete(out);
        return OpcUa_Good;
    };
    l.AbortSendResponse = [](OpcUa_Listener*, OpcUa_StatusCode, OpcUa_String*,
                             OpcUa_OutputStream** out) -> OpcUa_StatusCode {
        ++g_recorder.answers;
        OpcUa_Stream_Delete(out);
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

// ---------------------------------------------------------------- the server under test

struct Server {
    KwCmnPointer<QxApplication> application;
    KwCmnPointer<StacklessEndpoint> endpoint;
    KwCmnPointer<QxServerSession> session;
    OpcUa_Endpoint* handle = nullptr;
    OpcUa_NodeId token;
    OpcUa_EncodeableType* requestType = nullptr;
};

class StartedApplication : public QxApplication {
public:
    using QxApplication::setStarted;
};

Server* g_server = nullptr;

// At exit, before the statics go: the library ends as an application would end it.
void Stop() {
    Server* server = g_server;
    g_server = nullptr;
    // The session and the endpoint hold each other while it is bound.
    server->endpoint->removeSession(server->session->getSessionNumber());
    server->session->setEndpoint(nullptr);
    FoundationStack::stackCloseEndpoint(server->handle);
    server->endpoint->close();
    FoundationStack::stackDeleteEndpoint(&server->handle);
    FoundationStack::instance()->terminatePKI();
    TestServiceApplication::uninstall();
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
    static_assert(sizeof(OpcUa_Endpoint_SecureListenerCalls) == 5 * sizeof(void*),
                  "the harness fills each of the secure listener's calls");
    OpcUa_Endpoint_g_SecureListenerCalls = {ListenerCreate, ListenerChannelId, ListenerPolicy, ListenerPeer,
                                            ListenerSessionActive};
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

void MessageContext(OpcUa_MessageContext& context) {
    OpcUa_MessageContext_Initialize(&context);
    context.NamespaceUris = &OpcUa_ProxyStub_g_NamespaceUris;
    context.KnownTypes = &OpcUa_ProxyStub_g_EncodeableTypes;
}

// The body decoded and encoded again as a whole message with the session's token; empty when it does not decode.
std::vector<uint8_t> WithToken(const Server& server, const uint8_t* body, size_t size) {
    std::vector<uint8_t> out;
    OpcUa_MessageContext context;
    MessageContext(context);
    OpcUa_Decoder* decoder = nullptr;
    OpcUa_InputStream* in = nullptr;
    OpcUa_Handle instance = nullptr;
    void* record = nullptr;
    bool decoded = false;
    if (OpcUa_IsGood(OpcUa_BinaryDecoder_Create(&decoder)) &&
        OpcUa_IsGood(OpcUa_MemoryStream_CreateReadable(const_cast<uint8_t*>(body), static_cast<OpcUa_UInt32>(size), &in)) &&
        OpcUa_IsGood(decoder->Open(decoder, in, &context, &instance)) &&
        OpcUa_IsGood(OpcUa_EncodeableObject_Create(server.requestType, &record))) {
        decoded = OpcUa_IsGood(server.requestType->Decode(record, static_cast<OpcUa_Decoder*>(instance)));
    }
    if (instance != nullptr) decoder->Close(decoder, &instance);
    OpcUa_Stream_Delete(&in);
    OpcUa_Decoder_Delete(&decoder);
    if (decoded) {
        OpcUa_RequestHeader* header = static_cast<OpcUa_RequestHeader*>(record);
        OpcUa_NodeId_Clear(&header->AuthenticationToken);
        NodeIdStruct token;
        token.set(server.token);
        token.get(header->AuthenticationToken);
        OpcUa_Encoder* encoder = nullptr;
        OpcUa_OutputStream* stream = nullptr;
        OpcUa_Handle encoding = nullptr;
        if (OpcUa_IsGood(OpcUa_BinaryEncoder_Create(&encoder)) &&
            OpcUa_IsGood(OpcUa_MemoryStream_CreateWriteable(1024, 1 << 24, &stream)) &&
            OpcUa_IsGood(encoder->Open(encoder, stream, &context, &encoding)) &&
            OpcUa_IsGood(static_cast<OpcUa_Encoder*>(encoding)->WriteMessage(encoding, record, server.requestType))) {
            encoder->Close(encoder, &encoding);
            encoding = nullptr;
            OpcUa_Stream_Close(stream);
            OpcUa_Byte* data = nullptr;
            OpcUa_UInt32 length = 0, position = 0;
            OpcUa_MemoryStream_GetBuffer(stream, &data, &length);
            OpcUa_Stream_GetPosition(stream, &position);
            out.assign(data, data + position);
        }
        if (encoding != nullptr) encoder->Close(encoder, &encoding);
        OpcUa_Stream_Delete(&stream);
        OpcUa_Encoder_Delete(&encoder);
    }
    if (record != nullptr) OpcUa_EncodeableObject_Delete(server.requestType, &record);
    OpcUa_MessageContext_Clear(&context);
    return out;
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
    static Server* server = Start();
    if (size < 1) return 0;
    const bool withSession = (data[0] & 1) != 0;
    const bool secured = (data[0] & 2) != 0;
    g_policy = secured ? "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256"
                       : "http://opcfoundation.org/UA/SecurityPolicy#None";
    g_modes = secured ? 2 : 1;
    server->session->setSecurityPolicy(g_policy);
    server->session->setMessageSecurityMode(g_modes);
    std::vector<uint8_t> message;
    if (withSession) message = WithToken(*server, data + 1, size - 1);
    if (message.empty()) {
        // The row's binary encoding id in its four-byte form, then the body as it came.
        const OpcUa_UInt32 id = server->requestType->BinaryEncodingTypeId;
        message = {0x01, 0x00, static_cast<uint8_t>(id & 0xFF), static_cast<uint8_t>(id >> 8)};
        message.insert(message.end(), data + 1, data + size);
    }
    OpcUa_InputStream* stream = nullptr;
    if (OpcUa_IsBad(OpcUa_MemoryStream_CreateReadable(message.data(), static_cast<OpcUa_UInt32>(message.size()), &stream)))
        return 0;
    g_recorder.answers = 0;
    int connection = 0;
    const OpcUa_StatusCode dispatched = g_recorder.notify(&g_recorder.listener, g_recorder.notifyData,
                                                          OpcUa_ListenerEvent_Request, &connection, &stream, OpcUa_Good);
    OpcUa_Stream_Delete(&stream);
    if (g_recorder.answers > 1) abort();
    if (OpcUa_IsGood(dispatched) && g_recorder.answers != 1) abort();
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
    return 0;
}
