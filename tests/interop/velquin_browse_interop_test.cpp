/* node-opcua's client (velquin_browse_peer.js) against a server whose
 * Browse, BrowseNext and TranslateBrowsePathsToNodeIds calls reach the
 * object interface's default handling: a Browse cut at a maximum of one
 * reference per node continues through BrowseNext, with a new point id each
 * time, to the same references a Browse without a maximum returns; a used
 * or released point is refused; the path /Objects/Server from the Root
 * folder resolves to the Server object, one that names no node answers
 * BadNoMatch. */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/creator.h"
#include "api/pellux.h"
#include "api/server/transactions.h"
#include "capi/QxApplicationApi.h"
#include "capi/QxApiObjectRegistry.h"
#include "examples/stack_server_services.h"
#include "interop/node_server.h"
#include "interop/velquin_server_setup.h"
#include "utils/test_session_application.h"

namespace velquin_browse_interop_test {

namespace {

using NodePeer::Has;
using NodePeer::Joined;

std::atomic<int> g_browseNextCalls{0};

// The library's default BrowseNext, counted: a call that releases its points never reaches it.
class CountedBrowseNext : public Velquin::Server::BrowseNextTransaction {
public:
    explicit CountedBrowseNext(void* handle) : Velquin::Server::BrowseNextTransaction(handle) {}
    tagEnumStatusCode handleRequests() override {
        ++g_browseNextCalls;
        return Velquin::Server::BrowseNextTransaction::handleRequests();
    }
};

class CountingCreator : public Velquin::Creator {
public:
    Velquin::Server::BrowseNextTransaction* createServerBrowseNextTransaction(void* handle) override {
        return new CountedBrowseNext(handle);
    }
};

TEST(VelquinBrowseInterop, NodeOpcuaBrowsesInPiecesAndTranslatesThroughTheDefaults) {
    REQUIRE_NODE_PEER();
    NodePeer::PeerDriver::Shared().prepare();
    CountingCreator creator;
    ASSERT_EQ(Velquin::loadPellux(&creator, nullptr, nullptr, nullptr), 0u);
    VelquinServerSetup::Server server;
    VelquinServerSetup::Start("ostrik_velquin_browse_", "urn:ostrik:velquin:browse", &server);
    if (HasFatalFailure()) return;

    const std::vector<std::string> lines =
        NodePeer::RunScripts(
            {{"velquin_browse_peer.js", server.url + " " + StackServer::Quoted(server.dir + "/client"), ""}})
            .front();
    const std::string all = Joined(lines);
    // The Root folder's forward references, in the address space's order: three folders and its type definition.
    const std::string names = "[\"Views\",\"Types\",\"Objects\",\"FolderType\"]";
    EXPECT_TRUE(Has(all, "\"all\":{\"status\":\"0x00000000\",\"names\":" + names + ",\"point\":false}")) << all;
    EXPECT_TRUE(Has(all, "\"pieces\":[1,1,1,1],\"seen\":" + names + ",\"distinctIds\":true")) << all;
    EXPECT_TRUE(Has(all, "\"reused\":\"0x804a0000\"")) << all;
    EXPECT_TRUE(Has(all, "\"released\":\"0x00000000\"")) << all;
    EXPECT_TRUE(Has(all, "\"afterRelease\":\"0x804a0000\"")) << all;
    EXPECT_TRUE(Has(all, "\"translated\":{\"status\":\"0x00000000\",\"targets\":[[\"ns=0;i=2253\",4294967295]]}"))
        << all;
    EXPECT_TRUE(Has(all, "\"missing\":{\"status\":\"0x806f0000\",\"targets\":0}")) << all;
    EXPECT_TRUE(Has(all, "\"done\":true")) << all;
    // Three BrowseNext calls of the pieces and the one of the used point; the release is the library's.
    EXPECT_EQ(g_browseNextCalls.load(), 5) << "the releasing call never reached handleRequests";

    VelquinServerSetup::Stop(&server);
}

}  // namespace

}  // namespace velquin_browse_interop_test
