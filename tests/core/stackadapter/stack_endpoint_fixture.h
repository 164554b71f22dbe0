/* Test fixture of the server's service handlers: a started application with
 * the test service application's callback table (responses to the stack, not
 * to the recording sink), fresh diagnostics, and one server endpoint opened
 * in the stack under None whose secure listener is a fake carrying channel 7,
 * and the process-wide locks as QxInit creates them.
 * session() registers a session on that channel as the session services
 * would have left it. */
#ifndef TESTS_CORE_STACKADAPTER_STACK_ENDPOINT_FIXTURE_H_
#define TESTS_CORE_STACKADAPTER_STACK_ENDPOINT_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/application/qxapplication.h"
#include "core/server/qxserverdiagnostics.h"
#include "core/server/qxserverendpoint.h"
#include "core/server/qxserversession.h"
#include "core/stackadapter/foundationstack.h"
#include "core/types/nodeidstruct.h"
#include "nalto_thread.h"
#include "opcua_memory.h"
#include "qx_statics.h"
#include "stack/proxystub/endpoint_test_support.h"
#include "utils/log_capture.h"
#include "utils/test_service_application.h"
#include "tests/utils/stackless_endpoint.h"
#include "utils/process_locks.h"

namespace StackEndpointTest {

class ApplicationUnderTest : public QxApplication {
public:
    using QxApplication::setStarted;
};

// A token that the endpoint hands out, or any other NodeId the test makes up.
struct Token {
    OpcUa_NodeId id;
    Token() { OpcUa_NodeId_Initialize(&id); }
    ~Token() { OpcUa_NodeId_Clear(&id); }
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;
    void opaque(const std::string& bytes) {
        OpcUa_NodeId_Clear(&id);
        id.IdentifierType = OpcUa_IdentifierType_Opaque;
        id.Identifier.ByteString.Data =
            static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(bytes.size())));
        memcpy(id.Identifier.ByteString.Data, bytes.data(), bytes.size());
        id.Identifier.ByteString.Length = static_cast<OpcUa_Int32>(bytes.size());
    }
};

// What a call got back: the listener's ends and aborts, the response type and its service result.
struct Reply {
    size_t ends = 0, aborts = 0;
    OpcUa_UInt32 typeId = 0;
    OpcUa_StatusCode result = OpcUa_Good;
};

/* A request record's header: the session's token, RequestHandle 77 and the
 * TimeoutHint given. */
inline void FillRequestHeader(void* record, const OpcUa_NodeId& token, OpcUa_UInt32 timeoutHint = 0) {
    OpcUa_RequestHeader* header = static_cast<OpcUa_RequestHeader*>(record);
    NodeIdStruct copy;
    EXPECT_EQ(static_cast<unsigned int>(copy.set(token)), OpcUa_Good);
    EXPECT_EQ(static_cast<unsigned int>(copy.get(header->AuthenticationToken)), OpcUa_Good);
    header->RequestHandle = 77;
    header->TimeoutHint = timeoutHint;
}

// An array of count stack records (null for none) for a request record, which frees it.
template <class Record>
Record* NewRecordArray(size_t count) {
    return count == 0 ? nullptr
                      : static_cast<Record*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(count * sizeof(Record))));
}

class Fixture : public testing::Test {
protected:
    explicit Fixture(const char* url) : m_url(url) {}

    void SetUp() override {
        ASSERT_EQ(static_cast<unsigned int>(Statics::init()), OpcUa_Good);
        QxApplication::m_instance = app.get();
        app->setStarted(true);
        TestServiceApplication::install();
        // Responses, faults and cancels go to the stack here, not to the recording sink.
        FoundationStack::setServerResponseSink(nullptr);
        diagnostics = new QxServerDiagnostics();
        QxServerDiagnostics::setInstance(diagnostics.get());
        ASSERT_EQ(static_cast<unsigned int>(FoundationStack::stackCreateEndpoint(&handle)), OpcUa_Good);
        ASSERT_EQ(static_cast<unsigned int>(endpoint->setUrl_API(m_url)), OpcUa_Good);
        ASSERT_EQ(static_cast<unsigned int>(endpoint->addSecurityConfiguration_API(
                      static_cast<tagEnumMessageSecurityMode>(1), "http://opcfoundation.org/UA/SecurityPolicy#None")),
                  OpcUa_Good);
        endpoint->setEndpointHandle(handle);
        ASSERT_EQ(static_cast<unsigned int>(endpoint->openWithoutStack()), OpcUa_Good);
        ASSERT_EQ(static_cast<unsigned int>(
                      FoundationStack::stackOpenEndpoint(handle, m_url, false, nullptr, nullptr, 0, nullptr)),
                  OpcUa_Good);
        secure.fake.channelId = 7;
    }
    void TearDown() override {
        NaltoUtil::Timer::setTickSource(nullptr);
        FoundationStack::stackCloseEndpoint(handle);
        endpoint->close();
        FoundationStack::stackDeleteEndpoint(&handle);
        // The session numbers' crypto provider goes with the PKI.
        FoundationStack::instance()->terminatePKI();
        TestServiceApplication::uninstall();
        QxServerDiagnostics::setInstance(nullptr);
        diagnostics = nullptr;
        endpoint = nullptr;
        QxApplication::m_instance = nullptr;
        app = nullptr;
        Statics::uninit();
    }

    // A registered session on channel 7 with its token.
    KwCmnPointer<QxServerSession> session(Token& token, bool activated) {
        KwCmnPointer<QxServerSession> made = TestServiceApplication::registerSession(endpoint.get(), token.id);
        EXPECT_FALSE(made.isNull());
        if (made.isNull()) return made;
        // Bound to the channel before any request of it arrives.
        made->setSecureChannelId(7);
        made->setActivated(activated);
        return made;
    }

    // Forgets what the listener saw so far.
    void clearListener() {
        secure.fake.ends.clear();
        secure.fake.bodies.clear();
        secure.fake.aborts.clear();
    }
    /* What the listener holds now, into answer (a Reply); results reads the
     * service's own fields from the last decoded body. */
    template <class Answer, class Results>
    Answer collectWith(Results results) {
        Answer answer;
        answer.ends = secure.fake.ends.size();
        answer.aborts = secure.fake.aborts.size();
        if (secure.fake.bodies.empty()) return answer;
        EndpointTest::Message message(secure.fake.bodies.back());
        if (message.type == nullptr) return answer;
        answer.typeId = message.typeId();
        answer.result = static_cast<const OpcUa_ResponseHeader*>(message.object)->ServiceResult;
        results(message, answer);
        return answer;
    }
    // One request through the listener; its answer as collectWith reads it.
    template <class Answer, class Results>
    Answer sendWith(const EndpointTest::Bytes& bytes, Results results) {
        clearListener();
        EXPECT_EQ(secure.fake.request(bytes), OpcUa_Good);
        return collectWith<Answer>(results);
    }
    static void expectFault(const Reply& answer, OpcUa_StatusCode status) {
        EXPECT_EQ(answer.ends, 1u);
        EXPECT_EQ(answer.aborts, 0u);
        EXPECT_EQ(answer.typeId, OpcUa_ServiceFault_EncodeableType.TypeId);
        EXPECT_EQ(answer.result, status);
    }
    // Whether a record of the level has exactly this text.
    bool logged(const std::string& text, unsigned int level) {
        for (const CapturedRecord& r : log.records())
            if (r.level == level && r.message == text) return true;
        return false;
    }

    // First member: the transaction lock outlives everything the test made.
    ProcessLocks locks;
    EndpointTest::FakeSecureListener secure;
    LogCapture log;
    KwCmnPointer<ApplicationUnderTest> app{new ApplicationUnderTest()};
    KwCmnPointer<QxServerDiagnostics> diagnostics;
    KwCmnPointer<StacklessEndpoint> endpoint{new StacklessEndpoint()};
    OpcUa_Endpoint* handle = nullptr;

private:
    const char* m_url;
};

}  // namespace StackEndpointTest

#endif
