/* node-opcua's client (velquin_statemachine_peer.js) against a server whose
 * finite state machine the application built through node handles, below
 * the Objects folder: states S1 and S2 and the transition S1ToS2, moved
 * into S1 and then over the transition into S2. The client browses the
 * machine's CurrentState and LastTransition and reads their texts and their
 * Id and Number properties as the changes of state left them. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/creator.h"
#include "api/pellux.h"
#include "api/server/addressspaceroot.h"
#include "api/server/nodeclasses.h"
#include "api/server/statemachine.h"
#include "api/values/localizedtext.h"
#include "api/values/nodeid.h"
#include "api/values/qualifiedname.h"
#include "interop/node_server.h"
#include "interop/velquin_server_setup.h"

namespace velquin_statemachine_interop_test {

namespace {

using NodePeer::Has;
using NodePeer::Joined;
using Velquin::LocalizedText;
using Velquin::NodeId;
using Velquin::ObjectPointer;
using Velquin::QualifiedName;
using namespace Velquin::Server;

unsigned int Code(tagEnumStatusCode status) { return static_cast<unsigned int>(status); }

// A node of the machine with its NodeId, names and the HasComponent reference from the machine.
template <class T>
ObjectPointer<T> Part(FiniteStateMachine& machine, unsigned int id, const char* name) {
    ObjectPointer<T> node = T::create();
    const NodeId hasComponent(0, 47);
    EXPECT_EQ(Code(node->setNodeId(NodeId(1, id))), 0u);
    EXPECT_EQ(Code(node->setBrowseName(QualifiedName(name, 1))), 0u);
    EXPECT_EQ(Code(node->setDisplayName(LocalizedText(name, "en"))), 0u);
    EXPECT_EQ(Code(node->init(nullptr)), 0u);
    EXPECT_EQ(Code(machine.addReference(&hasComponent, node.get())), 0u);
    return node;
}

// Machine (ns=1;i=6001) with S1 (6002, number 1), S2 (6003, number 2) and S1ToS2 (6004, number 12).
void BuildMachine(std::vector<ObjectPointer<BaseNode>>& held) {
    ObjectPointer<AddressSpaceRoot> root = AddressSpaceRoot::instance();
    ASSERT_NE(root.get(), nullptr);
    ObjectPointer<FiniteStateMachine> machine = FiniteStateMachine::create();
    ASSERT_EQ(Code(machine->setNodeId(NodeId(1, 6001))), 0u);
    ASSERT_EQ(Code(machine->setBrowseName(QualifiedName("Machine", 1))), 0u);
    ASSERT_EQ(Code(machine->setDisplayName(LocalizedText("Machine", ""))), 0u);
    ASSERT_EQ(Code(machine->init(nullptr)), 0u);
    const NodeId organizes(0, 35), fromState(0, 51), toState(0, 52);
    ASSERT_EQ(Code(root->getObjectsFolder()->addReference(&organizes, machine.get())), 0u);

    ObjectPointer<State> s1 = Part<State>(*machine, 6002, "S1");
    ObjectPointer<State> s2 = Part<State>(*machine, 6003, "S2");
    ObjectPointer<Transition> t = Part<Transition>(*machine, 6004, "S1ToS2");
    ASSERT_FALSE(::testing::Test::HasFailure());
    ASSERT_EQ(Code(s1->setStateNumber(1)), 0u);
    ASSERT_EQ(Code(s2->setStateNumber(2)), 0u);
    ASSERT_EQ(Code(t->setTransitionNumber(12)), 0u);
    ASSERT_EQ(Code(t->addReference(&fromState, s1.get())), 0u);
    ASSERT_EQ(Code(t->addReference(&toState, s2.get())), 0u);
    ASSERT_EQ(Code(machine->changeState(s1.get())), 0u);
    ASSERT_EQ(Code(machine->changeState(s2.get())), 0u);
    held = {machine.get(), s1.get(), s2.get(), t.get()};
}

TEST(VelquinStateMachineInterop, NodeOpcuaBrowsesAndReadsAMachineMovedThroughHandles) {
    REQUIRE_NODE_PEER();
    NodePeer::PeerDriver::Shared().prepare();
    Velquin::Creator creator;
    ASSERT_EQ(Velquin::loadPellux(&creator, nullptr, nullptr, nullptr), 0u);
    VelquinServerSetup::Server server;
    VelquinServerSetup::Start("ostrik_velquin_statemachine_", "urn:ostrik:velquin:statemachine", &server);
    if (HasFatalFailure()) return;
    std::vector<ObjectPointer<BaseNode>> held;
    BuildMachine(held);
    if (HasFatalFailure()) return;

    const std::vector<std::string> lines =
        NodePeer::RunScripts({{"velquin_statemachine_peer.js",
                               server.url + " " + StackServer::Quoted(server.dir + "/client"), ""}})
            .front();
    const std::string all = Joined(lines);
    EXPECT_TRUE(Has(all, "\"target\":\"ns=1;i=6001\",\"name\":\"1:Machine\",\"typeDefinition\":\"ns=0;i=2771\""))
        << all;
    EXPECT_TRUE(Has(all, "\"children\":[")) << all;
    EXPECT_TRUE(Has(all, "\"name\":\"CurrentState\",\"typeDefinition\":\"ns=0;i=2760\","
                         "\"value\":{\"status\":\"0x00000000\",\"value\":\"S2\"},"
                         "\"Id\":{\"status\":\"0x00000000\",\"value\":\"ns=1;i=6003\"},"
                         "\"Number\":{\"status\":\"0x00000000\",\"value\":2}"))
        << all;
    EXPECT_TRUE(Has(all, "\"name\":\"LastTransition\",\"typeDefinition\":\"ns=0;i=2767\","
                         "\"value\":{\"status\":\"0x00000000\",\"value\":\"S1ToS2\"},"
                         "\"Id\":{\"status\":\"0x00000000\",\"value\":\"ns=1;i=6004\"},"
                         "\"Number\":{\"status\":\"0x00000000\",\"value\":12}"))
        << all;
    EXPECT_TRUE(Has(all, "\"done\":true")) << all;

    VelquinServerSetup::Stop(&server, [&] { held.clear(); });
}

}  // namespace

}  // namespace velquin_statemachine_interop_test
