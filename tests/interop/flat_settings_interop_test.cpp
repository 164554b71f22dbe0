/* Settings changed through the flat functions on a started server, read
 * back by node-opcua from the standard nodes that show them. */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "capi/QxApiObjectRegistry.h"
#include "capi/QxApplicationApi.h"
#include "capi/QxApplicationSettings.h"
#include "capi/QxCallbackTables.h"
#include "capi/include/ostrikua/types.h"
#include "core/application/qxapplication.h"
#include "core/server/qxserverendpoint.h"
#include "examples/core_server/standin_requests.h"
#include "examples/stack_server_services.h"
#include "interop/flat_server_setup.h"
#include "interop/node_server.h"
#include "qx_statics.h"

namespace flat_settings_interop_test {

namespace {

template <class Function>
QxServerSlotFunction Slot(Function function) {
    return reinterpret_cast<QxServerSlotFunction>(function);
}

// The example's stand-in answers: anonymous sessions and Read from the address space.
unsigned int Authenticate(void*, UserIdentityTokenStruct* token, SignatureDataStruct*, void*,
                          ApplicationDescriptionStruct*, unsigned int* group) {
    static const std::map<std::string, StandIn::User> noUsers;
    return StandIn::authenticate(noUsers, 0, token, group);
}
unsigned int AcceptSession(void*, void*) { return OpcUa_Good; }
void CompleteRequest(void*, void* request) { static_cast<QxServerDataRequest*>(request)->complete_API(); }
unsigned int HandleRead(void* handle) {
    QxServerReadTransaction* transaction = static_cast<QxServerReadTransaction*>(handle);
    StandIn::eachRequest<QxServerReadRequest>(
        transaction, [transaction](QxServerReadRequest* request) { StandIn::read(transaction, request); });
    return 0;
}

TEST(FlatSettingsInterop, ContinuationPointLimitsSetOnAStartedServerAreReadByNodeOpcua) {
    REQUIRE_NODE_PEER();
    NodePeer::PeerDriver::Shared().prepare();
    char pattern[] = "/tmp/ostrik_flat_settings_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    ASSERT_TRUE(StackServer::MakeOwnCertificate(dir));
    for (const char* sub : {"/trusted", "/rejected"}) mkdir((dir + sub).c_str(), 0700);
    ASSERT_EQ(static_cast<unsigned int>(Statics::init()), 0u);

    QxServerCallbackFunctions slots = {};
    slots.m_QxSEndpointAuthenticate = &Authenticate;
    slots.m_QxSEndpointOnCreateSession = Slot<QxServerEndpoint::OnCreateSessionFunction>(&AcceptSession);
    slots.m_QxSEndpointOnDeleteSession = Slot<QxServerEndpoint::HandleDeleteSessionFunction>(&CompleteRequest);
    slots.m_QxSReadTransactionHandleRequests = &HandleRead;
    ASSERT_EQ(QxServerAdvise(&slots), 0u);

    void* application = QxBApplicationGetHandle(true);
    ASSERT_NE(application, nullptr);
    FlatServerSetup::Initialize(application, dir, "urn:ostrik:flat:settings");
    if (HasFatalFailure()) return;
    unsigned int status = 0xFFFFFFFFu;
    ASSERT_EQ(QxBApplicationStart(application, &status), 0u);
    ASSERT_EQ(status, 0u);
    void* endpoint = nullptr;
    std::string url;
    FlatServerSetup::OpenNoneEndpoint(application, &endpoint, &url);
    if (HasFatalFailure()) return;

    // Set on the running server: a refused value leaves the node as it was.
    EXPECT_EQ(QxBApplicationSetMaxBrowseContinuationPoints(application, 0),
              static_cast<uint32_t>(OpcUa_BadInvalidArgument));
    EXPECT_EQ(QxBApplicationSetMaxBrowseContinuationPoints(application, 50), 0u);
    EXPECT_EQ(QxBApplicationSetMaxQueryContinuationPoints(application, 7), 0u);

    const std::vector<std::string> lines =
        NodePeer::RunScripts({{"flat_settings_client.js", url + " " + StackServer::Quoted(dir + "/client"), ""}})
            .front();
    const std::string seen = NodePeer::Joined(lines);
    EXPECT_TRUE(NodePeer::Has(seen, "\"done\":true")) << seen;
    EXPECT_TRUE(
        NodePeer::Has(seen, "{\"node\":\"i=2735\",\"value\":50,\"dataType\":\"UInt16\",\"status\":\"0x00000000\"}"))
        << seen;
    EXPECT_TRUE(
        NodePeer::Has(seen, "{\"node\":\"i=2736\",\"value\":7,\"dataType\":\"UInt16\",\"status\":\"0x00000000\"}"))
        << seen;

    ASSERT_EQ(QxBApplicationStop(application, &status), 0u);
    ASSERT_EQ(QxBApplicationUninitialize(application, &status), 0u);
    QxBRelease(endpoint);
    QxBApplicationReleaseHandle(application);
    const QxServerCallbackFunctions none = {};
    QxServerAdvise(&none);
    Statics::uninit();
    std::system(("rm -rf " + StackServer::Quoted(dir)).c_str());
}

}  // namespace

}  // namespace flat_settings_interop_test
