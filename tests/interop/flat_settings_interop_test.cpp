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

using FlatServerSetup::Slot;

// Both limits are changed only after the start has succeeded, so what the peer reads shows that a
// running server takes over new values without a restart.
TEST(FlatSettingsInterop, ContinuationPointLimitsSetOnAStartedServerAreReadByNodeOpcua) {
    REQUIRE_NODE_PEER();
    NodePeer::PeerDriver::Shared().prepare();
    std::string dir;
    FlatServerSetup::PrepareFolder("ostrik_flat_settings_", &dir);
    // A fatal assertion inside a helper returns from that helper alone, so the test has to ask for
    // it after each such call; without this it would go on with a folder that was not prepared.
    if (HasFatalFailure()) return;

    QxServerCallbackFunctions slots = {};
    FlatServerSetup::AnonymousReadSlots(slots);
    ASSERT_EQ(QxServerAdvise(&slots), 0u);

    void* application = QxBApplicationGetHandle(true);
    ASSERT_NE(application, nullptr);
    FlatServerSetup::Initialize(application, dir, "urn:ostrik:flat:settings");
    if (HasFatalFailure()) return;
    // Starts as all ones, so the zero expected below must have been written by the start call.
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
    // 50 and 7 differ from each other, so two limits stored in each other's place would show in
    // what the peer reads.
    EXPECT_EQ(QxBApplicationSetMaxBrowseContinuationPoints(application, 50), 0u);
    EXPECT_EQ(QxBApplicationSetMaxQueryContinuationPoints(application, 7), 0u);

    // One script goes in, so front() is the output of that script. The data folder is quoted
    // because it travels as part of a command line.
    const std::vector<std::string> lines =
        NodePeer::RunScripts({{"flat_settings_client.js", url + " " + StackServer::Quoted(dir + "/client"), ""}})
            .front();
    const std::string seen = NodePeer::Joined(lines);
    EXPECT_TRUE(NodePeer::Has(seen, "\"done\":true")) << seen;
    // The browse limit must read 50 and Good, which shows that the refused 0 did not stick and
    // that the later call took effect.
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
    // An empty table replaces the test's slots, which would otherwise stay advised for whatever
    // runs next in this process.
    const QxServerCallbackFunctions none = {};
    QxServerAdvise(&none);
    Statics::uninit();
    FlatServerSetup::RemoveFolder(dir);
}

}  // namespace

}  // namespace flat_settings_interop_test
