/* node-opcua's client (velquin_history_peer.js) against a server whose
 * HistoryRead calls reach the object interface's default handling: an
 * event history read of an Object whose EventNotifier has the history bit
 * reaches the Object's default handler and answers GoodNoData (the library
 * keeps no history); an Object without the bit is refused by the server
 * before the application (BadNotReadable). */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "api/pellux.h"
#include "api/server/nodeclasses.h"
#include "api/values/nodeid.h"
#include "api/values/qualifiedname.h"
#include "capi/QxApplicationApi.h"
#include "capi/QxApiObjectRegistry.h"
#include "examples/stack_server_services.h"
#include "interop/node_server.h"
#include "interop/velquin_server_setup.h"
#include "utils/test_session_application.h"

namespace velquin_history_interop_test {

namespace {

using NodePeer::Has;
using NodePeer::Joined;

unsigned int Code(tagEnumStatusCode status) { return static_cast<unsigned int>(status); }

// An Object in namespace 1 with the given EventNotifier, in the address space.
Velquin::ObjectPointer<Velquin::Server::Object> MakeObject(unsigned int number, unsigned char eventNotifier) {
    Velquin::ObjectPointer<Velquin::Server::Object> object = Velquin::Server::Object::create();
    EXPECT_NE(object.get(), nullptr);
    if (object.get() == nullptr) return object;
    EXPECT_EQ(Code(object->setNodeId(Velquin::NodeId(1, number))), 0u);
    EXPECT_EQ(Code(object->setBrowseName(Velquin::QualifiedName("Events" + std::to_string(number), 1))), 0u);
    EXPECT_EQ(Code(object->init(nullptr)), 0u);
    EXPECT_EQ(Code(object->setEventNotifier(eventNotifier)), 0u);
    return object;
}

TEST(VelquinHistoryInterop, AnEventReadReachesOnlyAnObjectWithTheHistoryBit) {
    REQUIRE_NODE_PEER();
    NodePeer::PeerDriver::Shared().prepare();
    ASSERT_EQ(Velquin::loadPellux(nullptr, nullptr, nullptr, nullptr), 0u);
    VelquinServerSetup::Server server;
    VelquinServerSetup::Start("ostrik_velquin_history_", "urn:ostrik:velquin:history", &server);
    if (HasFatalFailure()) return;
    {
        // SubscribeToEvents (1) and HistoryRead (4); the second only subscribes.
        Velquin::ObjectPointer<Velquin::Server::Object> withHistory = MakeObject(7101, 5);
        Velquin::ObjectPointer<Velquin::Server::Object> without = MakeObject(7102, 1);
        const std::vector<std::string> lines =
            NodePeer::RunScripts({{"velquin_history_peer.js",
                                   server.url + " " + StackServer::Quoted(server.dir + "/client") + " ns=1;i=7101 ns=1;i=7102",
                                   ""}})
                .front();
        const std::string all = Joined(lines);
        EXPECT_TRUE(Has(all, "{\"node\":\"ns=1;i=7101\",\"status\":\"0x00a50000\",\"events\":0}")) << all;
        EXPECT_TRUE(Has(all, "{\"node\":\"ns=1;i=7102\",\"status\":\"0x803a0000\",\"events\":0}")) << all;
        EXPECT_TRUE(Has(all, "\"done\":true")) << all;
    }
    VelquinServerSetup::Stop(&server);
}

}  // namespace

}  // namespace velquin_history_interop_test
