// Our stack client against the example server examples/core_server: a
// channel under None, a session with the anonymous token, then QueryFirst
// for the folders of the standard model in portions of three with their
// BrowseNames (read through the example's Read handling), QueryNext to the
// next portion, a spent point refused, a release, and the session closed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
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

namespace core_server_query_interop_test {

namespace {

// Attached without a copy in openSession, so it needs to outlive that call; static storage sees to
// that.
const char* const kNone = "http://opcfoundation.org/UA/SecurityPolicy#None";
// Numeric identifier of FolderType in namespace 0, the standard OPC UA model.
const unsigned int kFolderType = 61;
const unsigned int kBrowseName = 3;

// Channel events are only acknowledged: the cases judge by what each call returns, not by the
// channel's state changes.
OpcUa_StatusCode Ignore(OpcUa_Channel, OpcUa_Void*, OpcUa_Channel_Event, OpcUa_StatusCode) { return OpcUa_Good; }

// The folders of one portion, by their BrowseName, and the point to the next one.
struct Portion {
    // Both results start as Bad, so a portion that no query has filled cannot pass for a success.
    // The first is what the call returned, the second what the server put in the response header.
    OpcUa_StatusCode status = OpcUa_Bad;
    OpcUa_StatusCode serviceResult = OpcUa_Bad;
    std::vector<std::string> names;
    OpcUa_ByteString point{-1, nullptr};
    // Frees the point taken over from a response. Portions are handed on by reference, since a
    // copy would share the same bytes and clear them twice. Those local to a test body end before
    // TearDown takes the stack down.
    ~Portion() { OpcUa_ByteString_Clear(&point); }
};

// A template because the responses of QueryFirst and QueryNext are different types that carry the
// data sets under the same field names.
template <class Response>
void TakeDataSets(Portion& portion, const Response& response) {
    for (OpcUa_Int32 i = 0; i < response.NoOfQueryDataSets; ++i) {
        const OpcUa_QueryDataSet& set = response.QueryDataSets[i];
        std::string name;
        // A set that is not exactly one QualifiedName still adds an entry, an empty one:
        // names.size() stays the number of sets received, and the test finds the bad one by
        // looking for "".
        if (set.NoOfValues == 1 && set.Values[0].Datatype == OpcUaType_QualifiedName &&
            set.Values[0].Value.QualifiedName != nullptr) {
            const char* raw = OpcUa_String_GetRawString(&set.Values[0].Value.QualifiedName->Name);
            name = raw != nullptr ? raw : "";
        }
        portion.names.push_back(name);
    }
}

// Runs one example server and one stack client per case. SetUp only creates the channel;
// openSession has to come before any query, because it connects the channel and obtains the token
// that header() puts into each request.
class CoreServerQuery : public ::testing::TestWithParam<ExampleServer> {
protected:
    void SetUp() override {
        const std::string missing = CoreServerProcess::Missing(GetParam());
        if (!missing.empty()) {
            // Where CI is exactly "true" a missing example fails the case, so that a broken build
            // there does not pass as a skip; elsewhere it is skipped.
            const char* ci = std::getenv("CI");
            if (ci != nullptr && std::string(ci) == "true") FAIL() << missing;
            GTEST_SKIP() << missing;
        }
        server.reset(new CoreServerProcess(GetParam(), {"--accept-all"}));
        ASSERT_TRUE(server->started());
        stack.reset(new StackTest::StackUp());
        ASSERT_EQ(OpcUa_Channel_Create(&channel, OpcUa_Channel_SerializerType_Binary), OpcUa_Good);
    }
    // gtest calls this after a skipped or failed SetUp too, when the channel may still be null.
    // The client side goes first, so the server is still running while the channel disconnects.
    void TearDown() override {
        if (channel != nullptr) {
            OpcUa_Channel_Disconnect(channel);
            OpcUa_Channel_Delete(&channel);
        }
        // The token is the stack's memory: freed while the stack is up.
        OpcUa_NodeId_Clear(&token);
        stack.reset();
        server.reset();
    }

    OpcUa_RequestHeader header(OpcUa_UInt32 handle) {
        OpcUa_RequestHeader h;
        OpcUa_RequestHeader_Initialize(&h);
        h.AuthenticationToken = token;  // lent, never cleared here
        h.RequestHandle = handle;
        h.TimeoutHint = 15000;
        return h;
    }

    // Channel under None, CreateSession and ActivateSession with the anonymous token the server offers.
    void openSession() {
        OpcUa_String policy;
        OpcUa_String_Initialize(&policy);
        OpcUa_String_AttachReadOnly(&policy, kNone);
        // Length -1 is the null ByteString: under None there is no client certificate, private key
        // or server certificate to give.
        OpcUa_ByteString none{-1, nullptr}, noKey{-1, nullptr}, noServer{-1, nullptr};
        OpcUa_P_PKI_StoreConfig pki{};
        pki.PkiType = OpcUa_P_PKI_Type_None;
        ASSERT_EQ(OpcUa_Channel_Connect(channel, server->url().c_str(), Ignore, nullptr, &none, &noKey, &noServer, &pki,
                                        &policy, 600000, OpcUa_MessageSecurityMode_None, 15000),
                  OpcUa_Good);

        // An empty text means success; otherwise the text appears in the failure message. A failed
        // ASSERT leaves only this method, hence the ASSERT_NO_FATAL_FAILURE around its call.
        ASSERT_EQ(StackClientSession::OpenAnonymous(channel, server->url(), "urn:ostrik:interop:query-client", "query",
                                                    token),
                  "");
    }

    // QueryFirst for the FolderType instances with their BrowseNames, at most three at a time.
    void queryFirst(Portion& portion) {
        OpcUa_NodeTypeDescription type;
        OpcUa_NodeTypeDescription_Initialize(&type);
        // Initialize leaves a numeric identifier in namespace 0, so setting the number alone gives
        // i=61.
        type.TypeDefinitionNode.NodeId.Identifier.Numeric = kFolderType;
        OpcUa_QueryDataDescription data;
        OpcUa_QueryDataDescription_Initialize(&data);
        data.AttributeId = kBrowseName;
        type.NoOfDataToReturn = 1;
        // Borrowed from this stack frame, so type must not be cleared: that would try to free a
        // local variable.
        type.DataToReturn = &data;
        OpcUa_ViewDescription view;
        OpcUa_ViewDescription_Initialize(&view);
        OpcUa_ContentFilter filter;
        OpcUa_ContentFilter_Initialize(&filter);
        OpcUa_QueryFirstResponse response;
        OpcUa_QueryFirstResponse_Initialize(&response);
        OpcUa_RequestHeader h = header(3);
        portion.status = OpcUa_ClientApi_QueryFirst(
            channel, &h, &view, 1, &type, &filter, 3, 0, &response.ResponseHeader, &response.NoOfQueryDataSets,
            &response.QueryDataSets, &response.ContinuationPoint, &response.NoOfParsingResults,
            &response.ParsingResults, &response.NoOfDiagnosticInfos, &response.DiagnosticInfos,
            &response.FilterResult);
        portion.serviceResult = response.ResponseHeader.ServiceResult;
        TakeDataSets(portion, response);
        // The point's bytes change owner: the struct is copied, then the response's own is reset
        // so that the Clear below leaves them alone. The portion has to be a fresh one, as its
        // former point is overwritten without being freed.
        portion.point = response.ContinuationPoint;
        OpcUa_ByteString_Initialize(&response.ContinuationPoint);
        OpcUa_QueryFirstResponse_Clear(&response);
    }

    // Fills portion as queryFirst does, from the point of an earlier one, which stays the caller's
    // and can be sent again. With release set the server drops the point instead of continuing.
    void queryNext(const OpcUa_ByteString& point, bool release, Portion& portion) {
        OpcUa_QueryNextResponse response;
        OpcUa_QueryNextResponse_Initialize(&response);
        OpcUa_RequestHeader h = header(4);
        portion.status = OpcUa_ClientApi_QueryNext(channel, &h, release, &point, &response.ResponseHeader,
                                                   &response.NoOfQueryDataSets, &response.QueryDataSets,
                                                   &response.RevisedContinuationPoint);
        portion.serviceResult = response.ResponseHeader.ServiceResult;
        TakeDataSets(portion, response);
        portion.point = response.RevisedContinuationPoint;
        OpcUa_ByteString_Initialize(&response.RevisedContinuationPoint);
        OpcUa_QueryNextResponse_Clear(&response);
    }

    std::unique_ptr<CoreServerProcess> server;
    std::unique_ptr<StackTest::StackUp> stack;
    OpcUa_Channel channel = nullptr;
    OpcUa_NodeId token{};
};

TEST_P(CoreServerQuery, StackClientQueriesTheExampleInPortions) {
    ASSERT_NO_FATAL_FAILURE(openSession());
    Portion first;
    queryFirst(first);
    ASSERT_EQ(first.status, OpcUa_Good);
    EXPECT_EQ(first.serviceResult, OpcUa_Good);
    ASSERT_EQ(first.names.size(), 3u);
    ASSERT_EQ(first.point.Length, 4);
    Portion second;
    queryNext(first.point, false, second);
    ASSERT_EQ(second.status, OpcUa_Good);
    EXPECT_EQ(second.serviceResult, OpcUa_Good);
    ASSERT_EQ(second.names.size(), 3u);
    ASSERT_EQ(second.point.Length, 4);
    // Six different folders, each with its name.
    std::set<std::string> names(first.names.begin(), first.names.end());
    names.insert(second.names.begin(), second.names.end());
    // The set merges equal names, so 3 + 3 giving 6 shows that the second portion repeats nothing
    // from the first.
    EXPECT_EQ(names.size(), 6u);
    EXPECT_EQ(names.count(""), 0u);
    // The first point was spent: a ServiceFault, whose status the call hands over in the response header.
    Portion replayed;
    queryNext(first.point, false, replayed);
    EXPECT_EQ(replayed.status, OpcUa_Good);
    EXPECT_EQ(replayed.serviceResult, OpcUa_BadContinuationPointInvalid);
    EXPECT_TRUE(replayed.names.empty());
    // Released: nothing more, and the point cannot be named again.
    Portion released;
    queryNext(second.point, true, released);
    ASSERT_EQ(released.status, OpcUa_Good);
    EXPECT_EQ(released.serviceResult, OpcUa_Good);
    EXPECT_TRUE(released.names.empty());
    // Accepts both the null ByteString (-1) and an empty one (0) as no further point.
    EXPECT_LE(released.point.Length, 0);
    Portion after;
    queryNext(second.point, false, after);
    EXPECT_EQ(after.status, OpcUa_Good);
    EXPECT_EQ(after.serviceResult, OpcUa_BadContinuationPointInvalid);
    OpcUa_RequestHeader h = header(5);
    OpcUa_ResponseHeader closed;
    OpcUa_ResponseHeader_Initialize(&closed);
    EXPECT_EQ(OpcUa_ClientApi_CloseSession(channel, &h, OpcUa_True, &closed), OpcUa_Good);
    EXPECT_EQ(closed.ServiceResult, OpcUa_Good);
    OpcUa_ResponseHeader_Clear(&closed);
}

// Examples that are not built are listed as well; SetUp decides about them. The suffix is the
// server's name, as in StackClientQueriesTheExampleInPortions/flat_server.
INSTANTIATE_TEST_SUITE_P(Examples, CoreServerQuery, ::testing::ValuesIn(ExampleServers()), ExampleName);

}  // namespace

}  // namespace core_server_query_interop_test
