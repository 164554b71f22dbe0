/* The diagnostics switched and timed through the flat functions of a server
 * driven through the flat functions, read by node-opcua: EnabledFlag (i=2294)
 * after QxSDiagnosticsSetEnabled, and the "UpdateInterval" variable, whose
 * writability was chosen before any endpoint opened, with its interval and
 * its AccessLevel. */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "capi/QxApiObjectRegistry.h"
#include "capi/QxApplicationApi.h"
#include "capi/QxCallbackTables.h"
#include "capi/QxServerAddressSpaceRootApi.h"
#include "capi/QxServerDiagnosticsApi.h"
#include "capi/include/ostrikua/types.h"
#include "core/server/qxserverendpoint.h"
#include "core/server/qxservernodeidmanager.h"
#include "examples/core_server/standin_requests.h"
#include "examples/stack_server_services.h"
#include "interop/flat_server_setup.h"
#include "interop/node_server.h"
#include "qx_statics.h"

namespace flat_diagnostics_interop_test {

namespace {

using FlatServerSetup::Slot;

// Runs the same node-opcua client twice against one running server, first with the diagnostics
// enabled and the interval writable, then with both switched off, and looks for the expected
// values in its output.
TEST(FlatDiagnosticsInterop, NodeOpcuaReadsWhatTheFlatDiagnosticsFunctionsSet) {
    REQUIRE_NODE_PEER();
    NodePeer::PeerDriver::Shared().prepare();
    std::string dir;
    FlatServerSetup::PrepareFolder("ostrik_flat_diagnostics_", &dir);
    // A fatal assertion inside a helper returns only from that helper, so the test itself has to
    // ask and stop; the same check follows the other setup helpers.
    if (HasFatalFailure()) return;

    QxServerCallbackFunctions slots = {};
    FlatServerSetup::AnonymousReadSlots(slots);
    // The callbacks are registered before the application is initialized, so they are in place
    // when the first client connects.
    ASSERT_EQ(QxServerAdvise(&slots), 0u);

    void* application = QxBApplicationGetHandle(true);
    ASSERT_NE(application, nullptr);
    FlatServerSetup::Initialize(application, dir, "urn:ostrik:flat:diagnostics");
    if (HasFatalFailure()) return;

    // Chosen before the server runs and before its diagnostics variables exist.
    void* diagnostics = QxSDiagnosticsGetHandle(true);
    ASSERT_NE(diagnostics, nullptr);
    // A value other than zero, so the check for 0 proves that the call wrote its status; it is set
    // again before each switch of the enabled flag.
    unsigned int status = 0xFFFFFFFFu;
    EXPECT_EQ(QxSDiagnosticsSetUpdateIntervalWritable(diagnostics, true), 0u);
    ASSERT_EQ(QxSDiagnosticsSetUpdateInterval(diagnostics, 2500, &status), 0u);
    EXPECT_EQ(status, 0u);

    ASSERT_EQ(QxBApplicationStart(application, &status), 0u);
    ASSERT_EQ(status, 0u);
    status = 0xFFFFFFFFu;
    ASSERT_EQ(QxSDiagnosticsSetEnabled(diagnostics, true, &status), 0u);
    EXPECT_EQ(status, 0u);
    void* endpoint = nullptr;
    std::string url;
    FlatServerSetup::OpenNoneEndpoint(application, &endpoint, &url);
    if (HasFatalFailure()) return;

    void* root = QxSAddressSpaceRootGetHandle(false);
    unsigned short ostrik = 0;
    // The namespace index is known only at run time, so the node id is put together from it: an
    // index of 3 would give "ns=3;s=" followed by the name constant.
    ASSERT_EQ(QxSAddressSpaceRootGetOstrikNamespaceIndex(root, &ostrik), 0u);
    const std::string intervalId = "ns=" + std::to_string(ostrik) + ";s=" + QxServerNodeIdManager::cUpdateInterval;
    const std::string arguments =
        url + " " + StackServer::Quoted(dir + "/client") + " i=2294 " + StackServer::Quoted(intervalId);

    // One script is started, so front() is its output, joined into one string for the searches
    // below.
    const std::string on = NodePeer::Joined(NodePeer::RunScripts({{"flat_diagnostics_client.js", arguments, ""}}).front());
    EXPECT_TRUE(NodePeer::Has(on, "\"done\":true")) << on;
    // The pattern stops after the status, leaving the access level of this node open; the one for
    // the interval runs to the closing brace and pins it.
    EXPECT_TRUE(NodePeer::Has(on, "{\"node\":\"i=2294\",\"value\":true,\"valueStatus\":\"0x00000000\"")) << on;
    // The interval as set, writable as chosen before the endpoint opened: CurrentRead and CurrentWrite.
    EXPECT_TRUE(NodePeer::Has(on, "{\"node\":\"" + intervalId +
                                      "\",\"value\":2500,\"valueStatus\":\"0x00000000\",\"accessLevel\":3}"))
        << on;

    status = 0xFFFFFFFFu;
    // Both switches are made while the endpoint is open, so the second run shows that they reach a
    // running server.
    ASSERT_EQ(QxSDiagnosticsSetEnabled(diagnostics, false, &status), 0u);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(QxSDiagnosticsSetUpdateIntervalWritable(diagnostics, false), 0u);
    const std::string off = NodePeer::Joined(NodePeer::RunScripts({{"flat_diagnostics_client.js", arguments, ""}}).front());
    EXPECT_TRUE(NodePeer::Has(off, "\"done\":true")) << off;
    EXPECT_TRUE(NodePeer::Has(off, "{\"node\":\"i=2294\",\"value\":false,\"valueStatus\":\"0x00000000\"")) << off;
    // The interval is still 2500, as disabling does not reset it. The access level falls from 3,
    // which is CurrentRead (1) plus CurrentWrite (2), to 1, CurrentRead alone.
    EXPECT_TRUE(NodePeer::Has(off, "{\"node\":\"" + intervalId + "\",\"value\":2500,\"valueStatus\":\"0x00000000\",\"accessLevel\":1}"))
        << off;

    // The application is stopped and uninitialized before the endpoint, diagnostics and
    // application handles are released.
    ASSERT_EQ(QxBApplicationStop(application, &status), 0u);
    ASSERT_EQ(QxBApplicationUninitialize(application, &status), 0u);
    QxBRelease(endpoint);
    QxSDiagnosticsReleaseHandle(diagnostics);
    QxBApplicationReleaseHandle(application);
    // An empty table replaces the callbacks, so none of this test's slots stay registered for a
    // later test in the same process. The statics go down after that, and the folder is removed
    // last.
    const QxServerCallbackFunctions none = {};
    QxServerAdvise(&none);
    Statics::uninit();
    FlatServerSetup::RemoveFolder(dir);
}

}  // namespace

}  // namespace flat_diagnostics_interop_test
