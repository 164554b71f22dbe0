// Our stack client against the example servers (core, flat and object
// interface): a session that bounds its responses (MaxResponseMessageSize)
// reads many CurrentTime values. A response within the bound comes whole,
// one beyond it comes as a ServiceFault BadResponseTooLarge, whether the
// response fits one chunk of its message (the encoder judges it as it
// writes) or needs several (it is measured first); the session goes on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "interop/core_server_process.h"
#include "opcua_clientapi.h"
#include "opcua_p_interface.h"
#include "opcua_p_pkifactory.h"
#include "opcua_proxystub.h"
#include "opcua_string.h"
#include "stack/core/stack_test_support.h"
#include "utils/stack_client_session.h"

namespace read_response_limit_interop_test {

namespace {

const char* const kNone = "http://opcfoundation.org/UA/SecurityPolicy#None";
const OpcUa_UInt32 kCurrentTime = 2258;

OpcUa_StatusCode Ignore(OpcUa_Channel, OpcUa_Void*, OpcUa_Channel_Event, OpcUa_StatusCode) { return OpcUa_Good; }

struct ReadAnswer {
    OpcUa_StatusCode status = OpcUa_Bad;
    OpcUa_StatusCode serviceResult = OpcUa_Bad;
    OpcUa_Int32 results = -1;
    OpcUa_Int32 good = 0;
};

class ReadResponseLimit : public ::testing::TestWithParam<ExampleServer> {
protected:
    void SetUp() override {
        const std::string missing = CoreServerProcess::Missing(GetParam());
        if (!missing.empty()) {
            const char* ci = std::getenv("CI");
            if (ci != nullptr && std::string(ci) == "true") FAIL() << missing;
            GTEST_SKIP() << missing;
        }
        server.reset(new CoreServerProcess(GetParam(), {"--accept-all"}));
        ASSERT_TRUE(server->started());
        stack.reset(new StackTest::StackUp());
        ASSERT_EQ(OpcUa_Channel_Create(&channel, OpcUa_Channel_SerializerType_Binary), OpcUa_Good);
    }
    void TearDown() override {
        if (channel != nullptr) {
            OpcUa_Channel_Disconnect(channel);
            OpcUa_Channel_Delete(&channel);
        }
        OpcUa_NodeId_Clear(&token);
        stack.reset();
        server.reset();
    }

    // Channel under None, a session bounding its responses to limit bytes.
    void openSession(OpcUa_UInt32 limit) {
        OpcUa_String policy;
        OpcUa_String_Initialize(&policy);
        OpcUa_String_AttachReadOnly(&policy, kNone);
        OpcUa_ByteString none{-1, nullptr}, noKey{-1, nullptr}, noServer{-1, nullptr};
        OpcUa_P_PKI_StoreConfig pki{};
        pki.PkiType = OpcUa_P_PKI_Type_None;
        ASSERT_EQ(OpcUa_Channel_Connect(channel, server->url().c_str(), Ignore, nullptr, &none, &noKey, &noServer, &pki,
                                        &policy, 600000, OpcUa_MessageSecurityMode_None, 15000),
                  OpcUa_Good);
        ASSERT_EQ(StackClientSession::OpenAnonymous(channel, server->url(), "urn:ostrik:interop:limit-client", "limit",
                                                    token, 60000, nullptr, limit),
                  "");
    }

    // The server's CurrentTime count times over, both timestamps (26 bytes a result).
    ReadAnswer read(int count) {
        std::vector<OpcUa_ReadValueId> nodes(static_cast<size_t>(count));
        for (OpcUa_ReadValueId& node : nodes) {
            OpcUa_ReadValueId_Initialize(&node);
            node.AttributeId = 13;
            node.NodeId.Identifier.Numeric = kCurrentTime;
        }
        OpcUa_RequestHeader header = StackClientSession::OpeningHeader(token, 9);
        OpcUa_ReadResponse response;
        OpcUa_ReadResponse_Initialize(&response);
        ReadAnswer answer;
        answer.status = OpcUa_ClientApi_Read(channel, &header, 0, OpcUa_TimestampsToReturn_Both, count, nodes.data(),
                                             &response.ResponseHeader, &response.NoOfResults, &response.Results,
                                             &response.NoOfDiagnosticInfos, &response.DiagnosticInfos);
        answer.serviceResult = response.ResponseHeader.ServiceResult;
        answer.results = response.NoOfResults;
        for (OpcUa_Int32 i = 0; i < response.NoOfResults; ++i)
            if (OpcUa_IsGood(response.Results[i].StatusCode)) ++answer.good;
        // The header's token is the caller's: not freed with the header.
        OpcUa_NodeId_Initialize(&header.AuthenticationToken);
        OpcUa_RequestHeader_Clear(&header);
        OpcUa_ReadResponse_Clear(&response);
        return answer;
    }

    std::unique_ptr<CoreServerProcess> server;
    std::unique_ptr<StackTest::StackUp> stack;
    OpcUa_Channel channel = nullptr;
    OpcUa_NodeId token{};
};

/* 3000 results take about 78 kB: more than the 64 KiB chunk of the example's
 * channel; 5000 about 130 kB; 100 about 2.6 kB and 10 about 300 bytes, within
 * one chunk. Bound 1000: 10 come, 100 are refused within the first chunk.
 * Bound 100000: 3000 come in several chunks, 5000 are refused. */
TEST_P(ReadResponseLimit, AResponseBeyondTheSessionsBoundIsAFaultWhereverItEnds) {
    const struct {
        OpcUa_UInt32 limit;
        int count;
        bool fits;
    } cases[] = {{1000, 10, true}, {1000, 100, false}, {100000, 3000, true}, {100000, 5000, false}, {0, 5000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.limit) + " / " + std::to_string(c.count));
        if (channel != nullptr) {
            OpcUa_Channel_Disconnect(channel);
            OpcUa_NodeId_Clear(&token);
        }
        ASSERT_NO_FATAL_FAILURE(openSession(c.limit));
        const ReadAnswer answer = read(c.count);
        ASSERT_EQ(answer.status, OpcUa_Good);
        if (c.fits) {
            EXPECT_EQ(answer.serviceResult, OpcUa_Good);
            EXPECT_EQ(answer.results, c.count);
            EXPECT_EQ(answer.good, c.count);
        } else {
            EXPECT_EQ(answer.serviceResult, OpcUa_BadResponseTooLarge);
            EXPECT_LE(answer.results, 0);
        }
        // The session goes on.
        const ReadAnswer one = read(1);
        EXPECT_EQ(one.serviceResult, OpcUa_Good);
        EXPECT_EQ(one.good, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Examples, ReadResponseLimit, ::testing::ValuesIn(ExampleServers()), ExampleName);

}  // namespace

}  // namespace read_response_limit_interop_test
